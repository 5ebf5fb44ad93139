// Mail whose size follows the frame's own size settles: the frame is as tall
// as the mail, so a block as tall as the viewport (vh, vmax, dvh) or a width
// that follows the height would otherwise grow the frame, or flip the room
// left under wide mail, for as long as the message is open.
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { describe, it, useBrowser } from './harness.mjs';
import { openReadingPage } from './readingPage.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

// The bodies as stored before the core resolved viewport units: the page
// must settle on them by itself.
const VIEWPORT_MAIL = [
  ['100vh', '<table style="height:100vh;width:100%"><tr><td>Hero</td></tr></table><p>The end</p>'],
  ['100vmax', '<div style="min-height:100vmax">Hero</div><p>The end</p>'],
  ['100dvh', '<div style="height:100dvh;padding:10px">Hero</div><p>The end</p>'],
  // Wider than the frame while the frame is short, narrower once the room
  // under wide mail has made it taller.
  ['a height-dependent width', '<div style="height:200px;width:calc(100vw - 100vh + 256px)">Hero</div><div style="height:40px">The end</div>'],
];

/** Waits until the frame has settled, then watches it for a second (frameSettle.js). */
const SETTLE = readFileSync(new URL('./frameSettle.js', import.meta.url), 'utf8');
const settle = (page) => page.evaluate(`(async () => {\n${SETTLE}\n})()`);

const click = (page, subject) => page.getByRole('option').filter({ has: page.getByText(subject, { exact: true }) }).click();

/**
 * Opens the message "Sized" holding `html` (its text includes `marker`)
 * below another: directly, or from the frame behind where it was laid out
 * ahead while the one above was open.
 */
async function openSized(html, marker, ahead) {
  const messages = [{ subject: 'Before', html: '<p>Before body</p>' }, { subject: 'Sized', html }];
  const opened = await openReadingPage(browser, server.url, { messages });
  const { page } = opened;
  if (ahead) {
    await click(page, 'Before');
    await page.waitForFunction((m) => [...document.querySelectorAll('iframe:not([title])')]
      .some((f) => f.contentDocument?.location.href === 'about:srcdoc' && f.contentDocument.body?.textContent.includes(m)), marker);
  }
  await click(page, 'Sized');
  await page.waitForFunction((m) => {
    const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
    return !!d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes(m);
  }, marker);
  return opened;
}

describe('mail sized by the frame', () => {
  for (const [name, html] of VIEWPORT_MAIL) {
    for (const ahead of [false, true]) {
      it(`settles for ${name}${ahead ? ' laid out ahead' : ''}, its height and room unchanged a second later`, async () => {
        const { page, errors } = await openSized(html, 'The end', ahead);
        const r = await settle(page);
        assert.equal(r.settled, true, `the frame never settled (last ${r.state})`);
        assert.equal(r.changes, 0, `changed ${r.changes} times in a second after settling at ${r.state}, now ${r.after}`);
        assert.equal(r.roomy, true, 'wide mail without room under it');
        // Settled at a height the reading pane can hold, not grown without end.
        assert.ok(r.height < 3000, r.state);
        // What the frame's height leaves under it is reached by scrolling the frame document.
        assert.equal(r.reachable, true, `the last line is cut off: ${JSON.stringify(r)}`);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  }
});

// Mail written vertically (Japanese, Chinese, Mongolian) lays its lines out
// against the viewport's height, which in the frame is the frame's own: the
// mail's height followed the frame's, which follows the mail's.
const columns = (text, n) => Array.from({ length: n }, () => text).join('');
const VERTICAL_MAIL = [
  ['vertical-rl', `<div style="writing-mode:vertical-rl">${columns('column text ', 400)}</div><p>after the box</p>`],
  ['Japanese in vertical-rl', `<div style="writing-mode: vertical-rl; font-size:16px">${columns('縦書きの日本語のメールです。', 120)}</div><p>after the box</p>`],
  ['vertical-lr in a table cell', `<table><tr><td style="-webkit-writing-mode:vertical-lr;writing-mode:vertical-lr">${columns('ᠮᠣᠩᠭᠣᠯ text ', 200)}</td></tr></table><p>after the box</p>`],
];

/** Turns the mouse wheel over the open message until its last line is in sight: whether the reader then sees it. */
async function wheelToEnd(page) {
  const frame = page.locator('iframe[title="Message"]');
  const box = await frame.boundingBox();
  await page.mouse.move(box.x + box.width / 2, Math.max(box.y, 0) + 20);
  for (let turn = 0; turn < 60; turn++) {
    const seen = await page.evaluate(() => {
      const f = document.querySelector('iframe[title="Message"]');
      const last = f.contentDocument.body.lastElementChild;
      const r = last.getBoundingClientRect();
      const fr = f.getBoundingClientRect();
      const x = fr.left + r.left + Math.min(r.width, 40) / 2;
      const y = fr.top + r.top + r.height / 2;
      if (y < 0 || y >= innerHeight) return false;
      return document.elementFromPoint(x, y) === f && last.contains(f.contentDocument.elementFromPoint(x - fr.left, y - fr.top));
    });
    if (seen) return true;
    await page.mouse.wheel(0, 200);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  return false;
}

describe('mail written vertically', () => {
  for (const [name, html] of VERTICAL_MAIL) {
    const heights = [];
    for (const ahead of [false, true]) {
      it(`shows ${name}${ahead ? ' laid out ahead' : ''} whole, its last line reached by the wheel`, async () => {
        const { page, errors } = await openSized(html, 'after the box', ahead);
        const r = await settle(page);
        assert.equal(r.settled, true, JSON.stringify(r));
        assert.equal(r.changes, 0, JSON.stringify(r));
        assert.equal(r.reachable, true, `the last line is cut off: ${JSON.stringify(r)}`);
        assert.equal(r.height, r.content, `the frame is not as tall as its document: ${JSON.stringify(r)}`);
        heights.push(r.height);
        assert.equal(await wheelToEnd(page), true, 'the wheel never brought the last line into sight');
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
    it(`lays ${name} out alike, opened directly or laid out ahead`, () => {
      assert.equal(heights.length, 2);
      assert.equal(heights[0], heights[1], `heights ${heights.join(' and ')}`);
    });
  }
});
