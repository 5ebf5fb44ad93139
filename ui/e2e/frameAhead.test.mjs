// The message the list opens next is laid out ahead in a second frame,
// hidden and inert and under the strict policy; opening it brings that very
// document to the front. A message whose sender's pictures are always shown
// is not laid out ahead; it, and one that is not next, gets the front frame
// filled as before.
import assert from 'node:assert/strict';
import { describe, it, useBrowser } from './harness.mjs';
import { openReadingPage } from './readingPage.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

const open = (bridge) => openReadingPage(browser, server.url, bridge);

const click = async (page, subject) => {
  await page.getByRole('option').filter({ has: page.getByText(subject, { exact: true }) }).click();
  await page.getByRole('heading', { name: subject }).waitFor();
};
const frontShows = (page, text) => page.waitForFunction((t) => {
  const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
  return !!d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes(t);
}, text);
/** Waits until the frame behind holds the text, and marks its document so a test can tell it again. */
const behindHolds = (page, text) => page.waitForFunction((t) => {
  const d = [...document.querySelectorAll('iframe:not([title])')].map((f) => f.contentDocument)
    .find((doc) => doc?.location.href === 'about:srcdoc' && doc.body?.textContent.includes(t));
  if (!d) return false;
  d.__laidOutAhead = t;
  return true;
}, text);
const frontMark = (page) => page.evaluate(() => document.querySelector('iframe[title="Message"]').contentDocument.__laidOutAhead ?? null);

const hostile = '<img src="x" onerror="parent.__pwned = 1"><svg onload="parent.__pwned = 1"></svg>'
  + '<img src="https://tracker.test/ahead.png" width="300">';
const messages = [
  { subject: 'First', html: '<p>First body</p>' },
  { subject: 'Second', html: `<p>Second body</p>${hostile}`, fromAddress: 'news@example.com' },
  { subject: 'Third', html: '<p>Third body</p>' },
  { subject: 'Fourth', html: '<p>Fourth body</p>' },
];

describe('the next message laid out ahead', () => {
  it('waits hidden, inert and under the strict policy, then comes to the front as it is', async () => {
    const { page, errors, remote } = await open({ messages });
    await click(page, 'First');
    await frontShows(page, 'First body');
    await behindHolds(page, 'Second body');
    const behind = await page.locator('iframe:not([title])').evaluate((f) => ({
      sandbox: f.getAttribute('sandbox'),
      inert: f.inert,
      hidden: f.getAttribute('aria-hidden'),
      tab: f.tabIndex,
      visibility: getComputedStyle(f).visibility,
      policy: f.contentDocument.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      held: f.contentDocument.querySelectorAll('img[src^="https:"]').length,
    }));
    const { policy, ...locked } = behind;
    assert.deepEqual(locked, { sandbox: 'allow-same-origin', inert: true, hidden: 'true', tab: -1, visibility: 'hidden', held: 0 });
    assert.match(policy, /img-src data: cid:;/);
    assert.equal(await page.locator('iframe[title="Message"]').count(), 1);

    await page.keyboard.press('ArrowDown');
    await page.getByRole('heading', { name: 'Second' }).waitFor();
    await frontShows(page, 'Second body');
    assert.equal(await frontMark(page), 'Second body');
    await page.waitForFunction(() => {
      const f = document.querySelector('iframe[title="Message"]');
      return Math.abs(f.getBoundingClientRect().height - f.contentDocument.documentElement.getBoundingClientRect().height) <= 1;
    });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(remote, []);

    // "Show images" still loosens the policy in a new frame of its own.
    await page.getByRole('button', { name: 'Show images' }).click();
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.images[0]?.naturalWidth > 0);
    assert.deepEqual(remote, ['https://tracker.test/ahead.png']);
    assert.equal(await frontMark(page), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // The frame left behind is refilled with the message after this one.
    await behindHolds(page, 'Third body');
    await page.keyboard.press('ArrowDown');
    await frontShows(page, 'Third body');
    assert.equal(await frontMark(page), 'Third body');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('fills the front frame for a message that is not next, or whose pictures are always shown', async () => {
    const { page, errors, remote } = await open({ messages, settings: { image_senders: '["news@example.com"]' } });
    await click(page, 'First');
    await frontShows(page, 'First body');
    // The sender's pictures are always shown: the message is not laid out
    // ahead under the strict policy. Once the page has its body and the idle
    // work queued by then has run (posted messages and idle callbacks run in
    // order), no frame behind takes it for longer than laying out ahead waits.
    await page.waitForFunction(() => window.__fake.detailAt[2] !== undefined);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => requestIdleCallback(() => resolve());
      channel.port2.postMessage(null);
    })));
    const laidOutAhead = await page.evaluate(() => new Promise((resolve) => {
      const end = performance.now() + 1500;
      const check = () => {
        const seen = [...document.querySelectorAll('iframe:not([title])')]
          .some((f) => f.contentDocument?.body?.textContent.includes('Second body'));
        if (seen || performance.now() >= end) resolve(seen);
        else setTimeout(check, 50);
      };
      check();
    }));
    assert.equal(laidOutAhead, false, 'the message is not laid out ahead');
    assert.deepEqual(remote, []);
    await click(page, 'Second');
    await frontShows(page, 'Second body');
    assert.equal(await frontMark(page), null);
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.images[0]?.naturalWidth > 0);
    assert.deepEqual(remote, ['https://tracker.test/ahead.png']);

    await behindHolds(page, 'Third body');
    await click(page, 'Fourth');
    await frontShows(page, 'Fourth body');
    assert.equal(await frontMark(page), null);
    assert.equal(await page.evaluate(() => document.querySelector('iframe[title="Message"]').contentDocument.body.textContent), 'Fourth body');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps the frames through a message without HTML, and lays out the one below it', async () => {
    const mixed = [messages[0], { subject: 'Plain', html: '', plain: 'Plain text body' }, messages[2]];
    const { page, errors } = await open({ messages: mixed });
    await click(page, 'First');
    await frontShows(page, 'First body');
    await page.keyboard.press('ArrowDown');
    await page.getByText('Plain text body').waitFor();
    assert.equal(await page.locator('iframe[title="Message"]').count(), 0);
    await behindHolds(page, 'Third body');
    const hiddenFront = await page.locator('iframe:not([title])').evaluateAll((fs) => fs.map((f) => ({
      shown: getComputedStyle(f).display !== 'none' && getComputedStyle(f).visibility !== 'hidden',
      text: f.contentDocument?.body?.textContent ?? '',
    })));
    assert.equal(hiddenFront.length, 2);
    assert.deepEqual(hiddenFront.map((f) => f.shown), [false, false]);
    assert.ok(!hiddenFront.some((f) => f.text.includes('First body')), 'the message before is emptied out');
    await page.keyboard.press('ArrowDown');
    await frontShows(page, 'Third body');
    assert.equal(await frontMark(page), 'Third body');
    assert.equal(await page.getByText('Plain text body').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('opens every message at its top and left edge, however far the one before was scrolled', async () => {
    const wide = (name) => ({
      subject: name,
      html: `<p>${name} start</p>${'<p>A line of the ledger.</p>'.repeat(80)}`
        + `<table width="1400"><tr><td width="700">left</td><td>${name} end</td></tr></table>`,
    });
    const { page, errors } = await open({ messages: ['Ledger one', 'Ledger two', 'Ledger three', 'Ledger four'].map(wide) });
    const readToTheEnd = () => page.evaluate(() => {
      const pane = document.querySelector('section[aria-label="Reading pane"]');
      const body = document.querySelector('iframe[title="Message"]').contentDocument.body;
      pane.scrollTop = 1e6;
      body.scrollLeft = 1e6;
      return [pane.scrollTop > 500, body.scrollLeft > 300];
    });
    const place = () => page.evaluate(() => {
      const pane = document.querySelector('section[aria-label="Reading pane"]');
      const d = document.querySelector('iframe[title="Message"]').contentDocument;
      return {
        pane: [pane.scrollLeft, pane.scrollTop],
        body: [d.body.scrollLeft, d.body.scrollTop],
        document: [d.documentElement.scrollLeft, d.documentElement.scrollTop],
        subjectShown: document.querySelector('article h1').getBoundingClientRect().top >= pane.getBoundingClientRect().top,
      };
    });
    const start = { pane: [0, 0], body: [0, 0], document: [0, 0], subjectShown: true };

    await click(page, 'Ledger one');
    await frontShows(page, 'Ledger one start');
    assert.deepEqual(await readToTheEnd(), [true, true]);
    await behindHolds(page, 'Ledger two start');
    await page.keyboard.press('ArrowDown');
    await frontShows(page, 'Ledger two start');
    assert.equal(await frontMark(page), 'Ledger two start');
    assert.deepEqual(await place(), start, 'laid out ahead, opened with Down');

    assert.deepEqual(await readToTheEnd(), [true, true]);
    await page.keyboard.press('ArrowUp');
    await frontShows(page, 'Ledger one start');
    assert.deepEqual(await place(), start, 'back up to the frame that held it');

    assert.deepEqual(await readToTheEnd(), [true, true]);
    await click(page, 'Ledger four');
    await frontShows(page, 'Ledger four start');
    assert.deepEqual(await place(), start, 'filled in the frame in front');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('lays out the first message before any is open', async () => {
    const { page, errors } = await open({ messages });
    await behindHolds(page, 'First body');
    assert.equal(await page.locator('iframe[title="Message"]').count(), 0);
    await page.getByText('Select a message to read it').waitFor();
    await click(page, 'First');
    await frontShows(page, 'First body');
    assert.equal(await frontMark(page), 'First body');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
