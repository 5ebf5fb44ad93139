// Where the notice sits, in a real browser: a notice that stays until the user
// acts on it (a held message) never covers the controls they act with, at the
// sizes the window can take and with the panes at either end of their range.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, isolatedPage, it, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';
import { extendBridgeForCompose } from './composeBridge.mjs';

// The core's answers for a held message: its error makes the notice several lines tall.
const held = JSON.parse(readFileSync(new URL('../tests/fixtures/held-send.json', import.meta.url), 'utf8'));

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

/**
 * A page whose outbox holds a message, with received mail of `paragraphs`
 * paragraphs open, at the window's smallest size and the text size given.
 */
async function open(paragraphs, textSize) {
  const { page, errors } = await isolatedPage(browser);
  await page.setViewportSize({ width: 900, height: 600 });
  await page.addInitScript(installFakeBridge, { settings: { seen_version: '0.1.12', onboarded: 'yes', text_size: textSize } });
  const html = Array.from({ length: paragraphs }, (_, i) => `<p>Paragraph ${i} of the message.</p>`).join('');
  await page.addInitScript(extendBridgeForCompose, { held, html });
  await page.goto(server.url + '/');
  await page.getByRole('status').filter({ hasText: 'may already have been delivered' }).waitFor();
  await page.getByRole('option').first().click();
  await page.getByRole('article', { name: 'Message' }).waitFor();
  return { page, errors };
}

/** Moves the divider to the end of its range the arrow names. */
async function divider(page, name, arrow) {
  await page.getByRole('separator', { name }).focus();
  for (let i = 0; i < 20; i++) await page.keyboard.press(arrow);
}

/**
 * Where a press aimed at the element (its centre, and a fifth of the way in from
 * each side) lands elsewhere, or outside the window; "" when every one reaches it.
 */
const reachable = (locator) => locator.evaluate((e) => {
  const r = e.getBoundingClientRect();
  const points = [[0.5, 0.5], [0.2, 0.5], [0.8, 0.5], [0.5, 0.2], [0.5, 0.8]];
  const misses = points.map(([fx, fy]) => [r.left + r.width * fx, r.top + r.height * fy])
    .filter(([x, y]) => {
      const at = document.elementFromPoint(x, y);
      return !at || !e.contains(at);
    })
    .map(([x, y]) => {
      const at = document.elementFromPoint(x, y);
      return `${Math.round(x)},${Math.round(y)}: ${at ? at.tagName + ' ' + (at.closest('[role]')?.getAttribute('role') ?? '') : 'outside'}`;
    });
  return misses.join('; ');
});

// The smallest window the program allows, its first size, and larger and odd ones.
const SIZES = [[900, 600], [1200, 760], [1600, 900], [2560, 1440], [900, 1440], [2560, 600]];
// The folder pane and the list, each at the narrow or the wide end of its range.
const PANES = [['ArrowLeft', 'ArrowLeft'], ['ArrowRight', 'ArrowRight'], ['ArrowLeft', 'ArrowRight'], ['ArrowRight', 'ArrowLeft']];
// Narrower than this, the reading pane cannot show the quick reply's row whole, notice or not.
const ROOMY = 330;

describe('a notice that stays until the user acts', () => {
  for (const [paragraphs, what] of [[1, 'a short message'], [80, 'a long message read to its end']]) {
    it(`leaves the quick reply of ${what} reachable at every window size, pane width and text size`, async () => {
      const covered = [];
      let checked = 0;
      for (const textSize of ['15', '17']) {
        const { page, errors } = await open(paragraphs, textSize);
        const notice = page.getByRole('status').filter({ hasText: 'may already have been delivered' });
        const reply = page.getByRole('article', { name: 'Message' }).getByRole('textbox', { name: /^Reply to / });
        // The quick reply's box: its text and every button under it.
        const box = reply.locator('xpath=..');
        const controls = [reply, ...['Attach a file', 'Signature and formatting', 'Forward', 'Send']
          .map((name) => box.getByRole('button', { name, exact: true }))];
        for (const [folderArrow, listArrow] of PANES) {
          await divider(page, 'Resize folder pane', folderArrow);
          await divider(page, 'Resize message list', listArrow);
          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            if (await page.locator('main').evaluate((e) => e.getBoundingClientRect().right - e.getBoundingClientRect().left) < ROOMY) continue;
            // Where the user brings it: the reading pane scrolled down as far as it goes.
            await page.getByRole('region', { name: 'Reading pane' }).evaluate((e) => { e.scrollTop = e.scrollHeight; });
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            const where = `text ${textSize}, ${width}×${height}, panes ${folderArrow}/${listArrow}`;
            for (const [i, control] of controls.entries()) {
              const miss = await reachable(control);
              if (miss) covered.push(`${where}, control ${i}: ${miss}`);
            }
            for (const name of ['Open as draft', 'Dismiss']) {
              const own = await reachable(notice.getByRole('button', { name }));
              if (own) covered.push(`${where}, the notice's ${name}: ${own}`);
            }
            checked++;
          }
        }
        // Once it is dismissed, the panes take the whole height again.
        await notice.getByRole('button', { name: 'Dismiss' }).click();
        await notice.waitFor({ state: 'detached' });
        const [bottom, window] = await page.evaluate(() => [document.querySelector('main').getBoundingClientRect().bottom, innerHeight]);
        assert.equal(bottom, window);
        assert.deepEqual(errors, []);
        await page.close();
      }
      assert.deepEqual(covered, []);
      assert.ok(checked >= 30, `${checked} layouts checked`);
    });
  }
});
