// The remote pictures a reply sends, in a real engine: a newsletter holding
// every hidden or tiny form of the shared table, replied to and sent; what
// send_message gets keeps exactly the pictures a reader would see, and
// nothing was fetched while the quote was judged.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';
import { extendBridgeForCompose } from './composeBridge.mjs';

const { cases, panes } = JSON.parse(readFileSync(new URL('../tests/fixtures/reply-pictures.json', import.meta.url), 'utf8'));
/** What the quote keeps of a case read in that pane. */
const keptIn = (c, pane) => ('keptIn' in c ? c.keptIn[pane] : c.kept);
// The window widths that give the reading pane's mail frame a width within each pane's range.
const WINDOW_WIDTHS = { narrow: 1200, wide: 1440 };
const newsletter = '<p>This week\'s news</p>' + cases.map((c) => `<div>${c.html}</div><p>${c.name}</p>`).join('');

let server;
let browser;
useBrowser((s, b) => { server = s; browser = b; });

describe('a reply to a newsletter', () => {
  for (const pane of Object.keys(panes)) {
    it(`quotes only the remote pictures a reader would see in a ${pane} pane, without tracking parameters, and fetches none of them`, async () => {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: WINDOW_WIDTHS[pane], height: 760 });
      const errors = [];
      const fetched = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.on('console', (m) => { if (m.type() === 'warning' || m.type() === 'error') errors.push(m.text()); });
      page.on('request', (r) => { if (/\.example[:/]|list-manage|google-analytics/.test(r.url())) fetched.push(r.url()); });
      await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
      await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (r) => r.abort());
      await page.addInitScript(installFakeBridge, { settings: { seen_version: '0.1.12' } });
      await page.addInitScript(extendBridgeForCompose, { html: newsletter });
      await page.goto(server.url + '/');
      await page.getByRole('option').first().click();
      await page.getByRole('article', { name: 'Message' }).waitFor();
      const frame = page.locator('iframe[title="Message"]');
      await frame.waitFor();
      const width = await frame.evaluate((e) => e.clientWidth);
      const [least, most] = panes[pane];
      assert.ok(width >= least && width <= most, `the mail frame is ${width} pixels wide, within ${least} to ${most}`);
      // The reading pane shows no remote picture before consent; from here on
      // only the reply could fetch one.
      fetched.length = 0;
      await page.keyboard.press('Control+r');
      const composer = page.getByRole('region', { name: 'New message' });
      await composer.getByText('The original message is included below your text.').waitFor();
      await composer.getByRole('textbox', { name: 'Message' }).click();
      await page.keyboard.type('Thanks.');
      await composer.getByRole('button', { name: 'Send', exact: true }).click();
      await page.getByRole('status').filter({ hasText: 'Sending in' }).waitFor();

      const [{ draft }] = await page.evaluate(() => window.__fake.args.filter(([n]) => n === 'send_message').map(([, a]) => a));
      const sent = [...draft.html.matchAll(/<img [^>]*src="([^"]*)"/g)].map((m) => m[1].replace(/&amp;/g, '&')).filter((s) => !s.startsWith('cid:'));
      assert.deepEqual(errors, []);
      const kept = cases.map((c) => keptIn(c, pane));
      cases.forEach((c, i) => {
        if (kept[i]) assert.ok(sent.includes(kept[i]), `${c.name}: ${kept[i]} is sent (sent: ${sent.join(' ')})`);
      });
      assert.deepEqual(sent.sort(), kept.filter(Boolean).sort());
      assert.match(draft.html, /<p>a closed details<\/p>/, 'the quote keeps the rest of the newsletter');
      assert.deepEqual(fetched, []);
      assert.equal(await page.locator('iframe[name="quote-layout"]').count(), 0, 'the layout frames are gone');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
