// Every browser test puts the check of coreRecords.mjs between the page and
// its stand-in bridge: an answer or an event of another shape than the core
// sends is reported, whichever bridge is laid over the first.
import assert from 'node:assert/strict';
import { describe, it, openPage, takeRecordFaults, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

/** Laid over the stand-in bridge: one message with its recipients as lists, and one event of another type. */
function answerWithLists() {
  const inner = window.__QUILLMERE__;
  window.__QUILLMERE__ = Object.freeze({
    invoke: (cmd, args) => inner.invoke(cmd, args).then((answer) =>
      (cmd === 'get_message' ? { ...answer, toAddresses: ['me@example.org'], ccAddresses: [] } : answer)),
    listen(event, handler) {
      if (event === 'mail-changed') setTimeout(() => handler({ event, payload: '1' }), 0);
      return inner.listen(event, handler);
    },
  });
}

describe('stand-in bridges', () => {
  it('are held to the records the core sends', async () => {
    const { page } = await openPage(browser, `${server.url}/`, {
      bridge: { settings: { seen_version: '0.1.12' } },
      install: installFakeBridge,
    });
    assert.deepEqual(takeRecordFaults(), []);
    await page.addInitScript(answerWithLists);
    await page.reload();
    await page.waitForFunction(() => window.__fake?.readyAt !== undefined);
    await page.getByRole('option').first().click();
    await page.waitForFunction(() => window.__fake.calls.includes('get_message'));
    await page.waitForFunction(() => document.querySelector('article[aria-label="Message"]') !== null);
    const faults = takeRecordFaults();
    assert.ok(faults.includes('Not what the core sends: mail-changed is string; the core sends integer'), faults.join('\n'));
    assert.ok(faults.includes('Not what the core sends: get_message.toAddresses is array; the core sends string; '
      + 'get_message.ccAddresses is array; the core sends string'), faults.join('\n'));
    await page.close();
  });
});
