// The composer: opening it for a reply (with its code loaded first, and once
// loaded), and typing in a body of 5,000 lines. Ends with one target line per goal.
import { installFakeBridge } from '../e2e/fakeBridge.mjs';
import { extendBridgeForCompose } from '../e2e/composeBridge.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const target = (name, value, goal, pass) =>
  console.log(`target ${name}: ${value.toFixed(1)} ms (goal ${goal}) ${pass ? 'PASS' : 'MISS'}`);

async function page(browser, url, bridge = {}) {
  const p = await browser.context.newPage();
  await p.route('https://**', (r) => r.abort());
  // Past this version's notes on what is new, which would cover the panes and hold the shortcuts.
  await p.addInitScript(installFakeBridge, { perFolder: 20, settings: { seen_version: '0.1.12' } });
  await p.addInitScript(extendBridgeForCompose, bridge);
  await p.goto(url);
  await p.waitForFunction(() => window.__fake.readyAt !== undefined);
  return p;
}

/** Runs in the page: opens a message, presses the key, resolves with the time until the focused editor is drawn. */
function openAndTime({ row, key }) {
  return new Promise((resolve) => {
    const rows = document.querySelectorAll('[role=option]');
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
        else requestAnimationFrame(poll);
      };
      window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
      poll();
    };
    const wait = () => (opened() ? start() : requestAnimationFrame(wait));
    wait();
  });
}

async function discard(p) {
  await p.getByRole('button', { name: 'Discard draft' }).click();
  await p.getByRole('region', { name: 'New message' }).waitFor({ state: 'detached' });
}

export async function composeBench(browser, url) {
  const first = [];
  for (let i = 0; i < 5; i++) {
    const p = await page(browser, url);
    first.push(await p.evaluate(openAndTime, { row: 0, key: 'r' }));
    await p.close();
  }
  console.log(`composer opened for a reply, code not yet loaded (ms): ${first.map((t) => t.toFixed(1)).join(' ')}`);

  const p = await page(browser, url);
  await p.evaluate(openAndTime, { row: 0, key: 'r' });
  await discard(p);
  const loaded = [];
  for (let i = 1; i <= 10; i++) {
    loaded.push(await p.evaluate(openAndTime, { row: i, key: 'r' }));
    await discard(p);
  }
  await p.close();
  console.log(`composer opened for a reply, code loaded (ms): ${loaded.map((t) => t.toFixed(1)).join(' ')}`);

  // Forwarding a message of 5,000 lines puts them all into the body.
  const long = await page(browser, url, { lines: 5000 });
  await long.getByRole('option').first().click();
  await long.getByRole('article', { name: 'Message' }).waitFor();
  await long.keyboard.press('Control+f');
  await long.waitForFunction(() => document.querySelectorAll('[aria-label="New message"] [aria-label=Message] p').length > 5000);
  await long.evaluate(() => {
    const editor = document.querySelector('[aria-label="New message"] [aria-label=Message]');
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
  });
  for (let i = 0; i < 200; i++) {
    await long.keyboard.press(i % 10 === 9 ? 'Space' : 'x');
  }
  await long.waitForFunction(() => window.__keys.length >= 200);
  const keys = await long.evaluate(() => window.__keys);
  await long.close();
  console.log(`keystroke in a body of 5,000 lines, to the frame drawn (ms): median ${median(keys).toFixed(1)}, 99th percentile ${percentile(keys, 0.99).toFixed(1)}, max ${Math.max(...keys).toFixed(1)}`);

  const f = median(first);
  target('ui_composer_first_open_ms', f, '<= 300 ms including its code, median of 5', f <= 300);
  const l = median(loaded);
  target('ui_composer_open_ms', l, '<= 100 ms to a focused editor, median of 10', l <= 100);
  const k = median(keys);
  target('ui_typing_5000_lines_median_ms', k, '<= 16 ms', k <= 16);
  const k99 = percentile(keys, 0.99);
  target('ui_typing_5000_lines_p99_ms', k99, '<= 50 ms', k99 <= 50);
}
