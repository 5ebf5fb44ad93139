// How fast a new user's first screens draw, and the parse of the release notes,
// in the same headless chromium as the rest of the page's benchmark.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { installFakeBridge } from '../e2e/fakeBridge.mjs';
import { installAccountBridge } from '../e2e/accountBridge.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = (xs) => xs.map((t) => t.toFixed(1)).join(' ');

/** In the page: the time at which each command's answer was handed back. */
function recordAnswers() {
  window.__answers = [];
  const inner = window.__QUILLMERE__;
  window.__QUILLMERE__ = Object.freeze({
    invoke: (cmd, args) => inner.invoke(cmd, args).finally(() => window.__answers.push(performance.now())),
    listen: inner.listen,
  });
  new MutationObserver((_, observer) => {
    if (!document.querySelector('[aria-label="Welcome to Quillmere"]')) return;
    observer.disconnect();
    const shown = performance.now();
    requestAnimationFrame(() => {
      window.__welcome = { decided: Math.max(...window.__answers.filter((t) => t <= shown)), painted: performance.now() };
    });
  }).observe(document, { childList: true, subtree: true });
}

/** From the last answer the store waited for to the first frame painted with the welcome screens. */
async function welcomeFirstDrawing(browser, url) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.context.newPage();
    await page.addInitScript(installFakeBridge, {});
    await page.addInitScript(installAccountBridge, {});
    await page.addInitScript(recordAnswers);
    await page.goto(url);
    await page.waitForFunction(() => window.__welcome !== undefined);
    times.push(await page.evaluate(() => window.__welcome.painted - window.__welcome.decided));
    await page.close();
  }
  return times;
}

/** In the page: presses the button and resolves with the time until the frame that shows `selector`. */
function pressAndPaint({ button, selector }) {
  return new Promise((resolve) => {
    const target = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(button));
    const start = performance.now();
    const observer = new MutationObserver(() => {
      if (!document.querySelector(selector)) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - start));
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    target.click();
  });
}

/** Moving between the welcome steps, and opening the add-account dialog from the Account step. */
async function welcomeSteps(browser, url) {
  const page = await browser.context.newPage();
  await page.addInitScript(installFakeBridge, {});
  await page.addInitScript(installAccountBridge, {});
  await page.goto(url);
  await page.getByRole('heading', { name: 'Mail that stays yours' }).waitFor();
  const steps = [];
  const dialog = [];
  const step = (n) => `[role=group][aria-label^="Step ${n} of"]`;
  for (let i = 0; i < 5; i++) {
    steps.push(await page.evaluate(pressAndPaint, { button: 'Get started', selector: step(2) }));
    for (let j = 0; j < 2; j++) {
      dialog.push(await page.evaluate(pressAndPaint, { button: 'Other mail account', selector: '[role=dialog] form' }));
      await page.keyboard.press('Escape');
      await page.locator('[role=dialog] form').waitFor({ state: 'detached' });
    }
    steps.push(await page.evaluate(pressAndPaint, { button: 'Do this later', selector: step(3) }));
    steps.push(await page.evaluate(pressAndPaint, { button: 'Back', selector: step(2) }));
    steps.push(await page.evaluate(pressAndPaint, { button: 'Back', selector: step(1) }));
  }
  await page.close();
  return { steps, dialog };
}

/** The release notes module bundled for the page, the notes text inlined as the build does. */
async function notesBundle() {
  const raw = {
    name: 'raw',
    setup(b) {
      b.onResolve({ filter: /\?raw$/ }, (a) => ({ path: join(a.resolveDir, a.path.replace(/\?raw$/, '')), namespace: 'raw' }));
      b.onLoad({ filter: /.*/, namespace: 'raw' }, (a) => ({ contents: readFileSync(a.path, 'utf8'), loader: 'text' }));
    },
  };
  const out = await build({
    entryPoints: [join(ui, 'src/lib/releaseNotes.ts')], bundle: true, write: false, format: 'iife',
    globalName: 'releaseNotes', plugins: [raw], target: 'es2022',
  });
  const text = readFileSync(join(ui, 'src/lib/changelog.md'), 'utf8');
  return { code: out.outputFiles[0].text, text };
}

/** The whole text parsed in a fresh page: the first parse (what the page does once) and later ones. */
async function notesParse(browser, url) {
  const { code, text } = await notesBundle();
  const first = [];
  let warm = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.context.newPage();
    await page.goto(`${url}/link.html`);
    await page.addScriptTag({ content: code });
    const t = await page.evaluate((notes) => {
      const time = () => {
        const start = performance.now();
        const parsed = window.releaseNotes.parseNotes(notes);
        if (parsed.length === 0) throw new Error('no versions parsed');
        return performance.now() - start;
      };
      const cold = time();
      return { cold, warm: Array.from({ length: 50 }, time) };
    }, text);
    first.push(t.cold);
    warm = warm.concat(t.warm);
    await page.close();
  }
  return { first, warm };
}

export async function benchOnboarding(browser, url, target) {
  const mount = await welcomeFirstDrawing(browser, url);
  console.log(`welcome screens, first drawing after the store's answers (ms): ${list(mount)}`);
  const { steps, dialog } = await welcomeSteps(browser, url);
  console.log(`welcome screens, a step after a press (ms): ${list(steps)}`);
  console.log(`add-account dialog, opened by a press (ms): ${list(dialog)}`);
  const parse = await notesParse(browser, url);
  console.log(`release notes parse, first in a page (ms): ${list(parse.first)}; later: median ${median(parse.warm).toFixed(3)}`);

  const welcome = Math.max(median(mount), median(steps));
  target('ui_welcome_draw_ms', welcome, 'ms', '< 100 ms, slower of first drawing (median of 5) and a step (median of 20)', welcome < 100);
  const d = median(dialog);
  target('ui_add_account_draw_ms', d, 'ms', '< 100 ms, median of 10', d < 100);
  const p = median(parse.first);
  target('ui_release_notes_parse_ms', p, 'ms', '<= 5 ms, first parse in a page, median of 5', p <= 5);
}
