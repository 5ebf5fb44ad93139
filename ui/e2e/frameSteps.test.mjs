// A long message reaches the mail frame in steps after its first part:
// the rest arrives whole and under the same policy, the frame grows to fit
// it, and the next message replaces it even while steps are still to come.
import assert from 'node:assert/strict';
import { describe, it, useBrowser } from './harness.mjs';
import { openReadingPage } from './readingPage.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

const open = (messages) => openReadingPage(browser, server.url, { messages });

const click = (page, subject) => page.getByRole('option').filter({ has: page.getByText(subject, { exact: true }) }).click();
const frameText = (page) => page.evaluate(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.body?.textContent ?? '');
const frameShows = (page, text) => page.waitForFunction((t) => {
  const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
  return !!d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes(t);
}, text);
/** Lets the page draw `n` times: a bound for steps that should not come, not a measurement. */
const frames = (page, n) => page.evaluate((k) => new Promise((resolve) => {
  const next = () => (k-- > 0 ? requestAnimationFrame(next) : resolve());
  next();
}), n);

// Two thousand items of a newsletter's layout (more than the first part takes), then hostile content where only a later step brings it.
const item = (i) => `<table><tr><td><a href="https://shop.example/${i}">Item ${i}</a></td>`
  + `<td><img src="https://img.example/${i}.png" width="40" height="40" alt=""></td></tr></table>`;
const long = `<p>Start of the newsletter</p><table width="600"><tr><td>${Array.from({ length: 2000 }, (_, i) => item(i)).join('')}</td></tr></table>`
  + '<img src="x" onerror="parent.__pwned = 1"><svg onload="parent.__pwned = 1"></svg>'
  + '<img src="https://tracker.test/late.png" width="300"><p>End of the newsletter</p>';

describe('a long message in the mail frame', () => {
  it('arrives whole after its first part, under the frame policy, at its full height', async () => {
    const { page, errors, remote } = await open([{ subject: 'Long', html: long }, { subject: 'Short', html: '<p>Short body</p>' }]);
    await click(page, 'Long');
    await frameShows(page, 'Start of the newsletter');
    await frameShows(page, 'End of the newsletter');
    const text = await frameText(page);
    for (const i of [0, 999, 1999]) assert.ok(text.includes(`Item ${i}`), `item ${i}`);
    assert.equal(await page.evaluate(() => document.querySelector('iframe[title="Message"]').contentDocument.querySelectorAll('a').length), 2000);
    await page.waitForFunction(() => {
      const f = document.querySelector('iframe[title="Message"]');
      const h = f.contentDocument.documentElement.getBoundingClientRect().height;
      return h > 20000 && Math.abs(f.getBoundingClientRect().height - h) <= 1;
    });
    await frames(page, 10);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(remote, []);
    assert.equal(await page.locator('iframe[title="Message"]').getAttribute('sandbox'), 'allow-same-origin');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('gives way to the next message while its steps are still to come', async () => {
    const { page, errors } = await open([{ subject: 'Long', html: long }, { subject: 'Short', html: '<p>Short body</p>' }]);
    await click(page, 'Short');
    await frameShows(page, 'Short body');
    // Long, then Short at once: no step of Long lands in the frame after Short.
    await page.evaluate(() => {
      const row = (s) => [...document.querySelectorAll('[role=option]')].find((r) => r.textContent.includes(s));
      row('Long').click();
      requestAnimationFrame(() => row('Short').click());
    });
    await frameShows(page, 'Short body');
    await frames(page, 20);
    assert.equal(await frameText(page), 'Short body');
    await page.waitForFunction(() => {
      const f = document.querySelector('iframe[title="Message"]');
      return Math.abs(f.getBoundingClientRect().height - f.contentDocument.documentElement.getBoundingClientRect().height) <= 1;
    });
    assert.ok(await page.locator('iframe[title="Message"]').evaluate((f) => f.getBoundingClientRect().height) < 400);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
