// The composer: opening it for a reply (with its code loaded first, and once
// loaded), and typing in a body of 5,000 lines. Ends with one target line per goal.
import { installFakeBridge } from '../e2e/fakeBridge.mjs';
import { extendBridgeForCompose } from '../e2e/composeBridge.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
// The longest any one step may take before the benchmark gives up on it.
const BOUND = 30_000;
/** Waits for `promise`; past the bound it fails with what was being waited for. */
const step = (what, promise) => promise.catch((e) => {
  throw new Error(`composer benchmark: ${what} (${e.message.split('\n')[0]})`);
});
const target = (name, value, goal, pass) =>
  console.log(`target ${name}: ${value.toFixed(1)} ms (goal ${goal}) ${pass ? 'PASS' : 'MISS'}`);

async function page(browser, url, bridge = {}) {
  const p = await browser.context.newPage();
  await p.route('https://**', (r) => r.abort());
  // Past this version's notes on what is new: their dialog would hold the window.
  await p.addInitScript(installFakeBridge, { perFolder: 20, settings: { seen_version: '0.1.12' } });
  await p.addInitScript(extendBridgeForCompose, bridge);
  await p.goto(url);
  await step('the page did not start', p.waitForFunction(() => window.__fake.readyAt !== undefined, null, { timeout: BOUND }));
  return p;
}

/**
 * Runs in the page: opens a message, presses the key, resolves with the time until
 * the focused editor is drawn. Each wait is bounded: a page that never gets there
 * fails the benchmark with the step it stopped at.
 */
function openAndTime({ row, key, bound }) {
  return new Promise((resolve, reject) => {
    const since = performance.now();
    const late = (step) => performance.now() - since > bound
      && (reject(new Error(`composer benchmark: ${step} within ${bound} ms`)), true);
    const rows = document.querySelectorAll('[role=option]');
    if (!rows[row]) { reject(new Error(`composer benchmark: no message row ${row} to open`)); return; }
    rows[row].click();
    const opened = () => document.querySelector('article[aria-label=Message]');
    const start = () => {
      const t0 = performance.now();
      const focused = () => {
        const editor = document.querySelector('[aria-label="New message"] [aria-label=Message]');
        return editor && editor.contains(document.activeElement);
      };
      const poll = () => {
        if (focused()) requestAnimationFrame(() => resolve(performance.now() - t0));
        else if (!late('no focused editor after the key')) requestAnimationFrame(poll);
      };
      window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
      poll();
    };
    const wait = () => (opened() ? start() : late('the message did not open') || requestAnimationFrame(wait));
    wait();
  });
}

/** Starts counting the page's main-thread time; the function returned gives it per step, in ms, for `steps` steps. */
async function mainThreadWork(browser, p) {
  const cdp = await browser.context.newCDPSession(p);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await read();
  return async (steps) => {
    const after = await read();
    await cdp.detach();
    const names = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'];
    return Object.fromEntries(names.map((n) => [n, (1000 * (after[n] - before[n])) / steps]));
  };
}

const workLine = (w) => `all ${w.TaskDuration.toFixed(1)}, script ${w.ScriptDuration.toFixed(1)}, layout ${w.LayoutDuration.toFixed(1)}, style ${w.RecalcStyleDuration.toFixed(1)}`;

/**
 * Types 200 keys (a space every tenth) into the middle of the editable area
 * `selector` holds: each key's time from its keydown to the frame drawn after
 * its input event, and the page's main-thread time per key.
 */
async function typeAndTime(browser, p, selector) {
  await p.evaluate((selector) => {
    const editor = document.querySelector(selector);
    window.__keys = [];
    let t0 = 0;
    editor.addEventListener('keydown', (e) => { t0 = e.timeStamp; }, { capture: true });
    editor.addEventListener('input', () => {
      const start = t0;
      requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - start), 0));
    });
    const p = editor.querySelectorAll('p')[2500];
    const range = document.createRange();
    range.setStart(p.firstChild, 5);
    range.collapse(true);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }, selector);
  // The page's main-thread work in thread time, so that waiting behind other
  // programs on the machine does not count, read against the wall-clock times.
  const work = await mainThreadWork(browser, p);
  for (let i = 0; i < 200; i++) {
    await p.keyboard.press(i % 10 === 9 ? 'Space' : 'x');
  }
  await step('not every keystroke reached the editor', p.waitForFunction(() => window.__keys.length >= 200, null, { timeout: BOUND }));
  return { keys: await p.evaluate(() => window.__keys), spent: await work(200) };
}

/** The same typing in a page holding only an editable area of the same 5,000 paragraphs. */
async function bareEditable(browser, url) {
  const p = await browser.context.newPage();
  const lines = Array.from({ length: 5000 }, (_, i) => `<p>Line ${i} of a long message.</p>`).join('');
  await p.route(`${url}bare-editable`, (r) => r.fulfill({
    status: 200,
    contentType: 'text/html',
    body: '<!doctype html><style>p { margin: 0 0 0.6em; display: flow-root }</style>'
      + '<div style="height: 600px; overflow-y: auto"><div id="body" contenteditable="true" style="white-space: pre-wrap; padding: 12px 16px">'
      + `${lines}</div></div>`,
  }));
  await p.goto(`${url}bare-editable`);
  await p.focus('#body');
  const typed = await typeAndTime(browser, p, '#body');
  await p.close();
  return typed;
}

async function discard(p) {
  await step('no "Discard draft" button', p.getByRole('button', { name: 'Discard draft' }).click({ timeout: BOUND }));
  await step('the composer did not close', p.getByRole('region', { name: 'New message' }).waitFor({ state: 'detached', timeout: BOUND }));
}

export async function composeBench(browser, url) {
  const first = [];
  for (let i = 0; i < 5; i++) {
    const p = await page(browser, url);
    first.push(await p.evaluate(openAndTime, { row: 0, key: 'r', bound: BOUND }));
    await p.close();
  }
  console.log(`composer opened for a reply, code not yet loaded (ms): ${first.map((t) => t.toFixed(1)).join(' ')}`);

  const p = await page(browser, url);
  await p.evaluate(openAndTime, { row: 0, key: 'r', bound: BOUND });
  await discard(p);
  const loaded = [];
  for (let i = 1; i <= 10; i++) {
    loaded.push(await p.evaluate(openAndTime, { row: i, key: 'r', bound: BOUND }));
    await discard(p);
  }
  await p.close();
  console.log(`composer opened for a reply, code loaded (ms): ${loaded.map((t) => t.toFixed(1)).join(' ')}`);

  // Forwarding a message of 5,000 lines puts them all into the body.
  const long = await page(browser, url, { lines: 5000 });
  await step('no message row', long.getByRole('option').first().click({ timeout: BOUND }));
  await step('the message did not open', long.getByRole('article', { name: 'Message' }).waitFor({ timeout: BOUND }));
  await long.keyboard.press('Control+f');
  await step('the forwarded body of 5,000 lines did not appear', long.waitForFunction(
    () => document.querySelectorAll('[aria-label="New message"] [aria-label=Message] p').length > 5000, null, { timeout: BOUND }));
  const { keys, spent } = await typeAndTime(browser, long, '[aria-label="New message"] [aria-label=Message]');
  await long.close();
  const bare = await bareEditable(browser, url);
  console.log(`keystroke in a body of 5,000 lines, to the frame drawn (ms): median ${median(keys).toFixed(1)}, 99th percentile ${percentile(keys, 0.99).toFixed(1)}, max ${Math.max(...keys).toFixed(1)}`);
  console.log(`  page main-thread work per keystroke (ms): ${workLine(spent)}`);
  console.log(`the same keystrokes in a bare editable area of 5,000 paragraphs without script, what the browser costs alone (ms): median ${median(bare.keys).toFixed(1)}, 99th percentile ${percentile(bare.keys, 0.99).toFixed(1)}; main-thread work per keystroke: ${workLine(bare.spent)}`);

  const f = median(first);
  target('ui_composer_first_open_ms', f, '<= 300 ms including its code, median of 5', f <= 300);
  const l = median(loaded);
  target('ui_composer_open_ms', l, '<= 100 ms to a focused editor, median of 10', l <= 100);
  // Chromium lays a long editable text out otherwise than the program's
  // engine: typing's targets are bench_typing's, in the program itself, and
  // these figures only show the page's own share.
  console.log('typing in chromium is information only: its targets (typing_1000_webkit, typing_5000_webkit) are measured'
    + ' in the program by bench_typing');
}
