// Mail whose size follows the frame's own size settles: the frame is as tall
// as the mail, so a block as tall as the viewport (vh, vmax, dvh) or a width
// that follows the height would otherwise grow the frame, or flip the room
// left under wide mail, for as long as the message is open.
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.mjs';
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

describe('mail sized by the frame', () => {
  for (const [name, html] of VIEWPORT_MAIL) {
    for (const ahead of [false, true]) {
      it(`settles for ${name}${ahead ? ' laid out ahead' : ''}, its height and room unchanged a second later`, async () => {
        const messages = [{ subject: 'Before', html: '<p>Before body</p>' }, { subject: 'Sized', html }];
        const { page, errors } = await openReadingPage(browser, server.url, { messages });
        if (ahead) {
          // Opened from the message above, it comes to the front from the frame behind.
          await click(page, 'Before');
          await page.waitForFunction(() => [...document.querySelectorAll('iframe:not([title])')]
            .some((f) => f.contentDocument?.location.href === 'about:srcdoc' && f.contentDocument.body?.textContent.includes('The end')));
        }
        await click(page, 'Sized');
        await page.waitForFunction(() => {
          const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
          return !!d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes('The end');
        });
        const r = await settle(page);
        assert.equal(r.settled, true, `the frame never settled (last ${r.state})`);
        assert.equal(r.changes, 0, `changed ${r.changes} times in a second after settling at ${r.state}, now ${r.after}`);
        assert.equal(r.roomy, true, 'wide mail without room under it');
        // Settled at a height the reading pane can hold, not grown without end.
        assert.ok(r.height < 3000, r.state);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  }
});
