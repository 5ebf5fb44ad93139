// A page of the served bundle on the reading bridge for the reading pane's
// browser tests. Every request that leaves 127.0.0.1 is recorded and
// answered with a small picture (with `holdPictures`, only once the test
// calls `releasePictures`), so a test counts what reached the network;
// console errors and uncaught exceptions are collected, except the reports
// of what the mail frame's policy blocks.
import { installReadingBridge } from './readingBridge.mjs';

export const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const BLOCKED = /Content Security Policy|Failed to load resource|Blocked script execution|Refused to execute the redirect|Blocked form submission/;

export async function openReadingPage(browser, url, bridge, { dark = false, holdPictures = false } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  const remote = [];
  let releasePictures = () => {};
  const released = holdPictures ? new Promise((resolve) => { releasePictures = resolve; }) : null;
  page.on('console', (m) => {
    if (m.type() === 'error' && !BLOCKED.test(m.text())) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, async (r) => {
    remote.push(r.request().url());
    if (released) await released;
    await r.fulfill({ status: 200, contentType: 'image/png', body: PIXEL });
  });
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  await page.addInitScript(installReadingBridge, bridge);
  await page.goto(url + '/');
  await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  return { page, errors, remote, releasePictures };
}
