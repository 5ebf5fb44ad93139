// Measures the built page in headless chromium; ends with one target line per goal.
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, startServer } from '../e2e/harness.mjs';
import { installFakeBridge } from '../e2e/fakeBridge.mjs';
import { listBench } from './list.mjs';
import { readingBench } from './reading.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const target = (name, value, unit, goal, pass) =>
  console.log(`target ${name}: ${value.toFixed(1)} ${unit} (goal ${goal}) ${pass ? 'PASS' : 'MISS'}`);

/** Time from navigation to the first frame painted with message rows. */
function watchFirstRows() {
  new MutationObserver((_, observer) => {
    if (!document.querySelector('[role=option]')) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__firstRowsAt = performance.now(); });
  }).observe(document, { childList: true, subtree: true });
}

/** The same measurement for a page holding one row and no script: what the browser costs alone. */
async function emptyPage(browser, url) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.context.newPage();
    await page.route(`${url}/empty`, (r) =>
      r.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><div role="option">x</div>' }));
    await page.addInitScript(watchFirstRows);
    await page.goto(`${url}/empty`);
    await page.waitForFunction(() => window.__firstRowsAt !== undefined);
    times.push(await page.evaluate(() => window.__firstRowsAt));
    await page.close();
  }
  return times;
}

async function firstDrawing(browser, url) {
  const times = [];
  const cpu = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    await page.addInitScript(watchFirstRows);
    await page.goto(url);
    await page.waitForFunction(() => window.__firstRowsAt !== undefined);
    times.push(await page.evaluate(() => window.__firstRowsAt));
    const { metrics } = await cdp.send('Performance.getMetrics');
    cpu.push(1000 * metrics.find((m) => m.name === 'TaskDuration').value);
    await page.close();
  }
  return { times, cpu };
}

/** How fast this machine runs script, to read the times above against. */
function machineSpeed() {
  const start = process.hrtime.bigint();
  let sum = 0;
  for (let i = 0; i < 1e8; i++) sum += i;
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, sum };
}

async function folderSwitch(browser, url) {
  const page = await browser.context.newPage();
  // Past this version's notes on what is new, which would cover the panes.
  await page.addInitScript(installFakeBridge, { perFolder: 100, settings: { seen_version: '0.1.12' } });
  await page.goto(url);
  await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  await page.getByRole('button', { name: 'More' }).click();
  const times = [];
  for (let i = 0; i < 10; i++) {
    const to = i % 2 === 0 ? 'Projects' : 'Inbox';
    const subject = i % 2 === 0 ? 'Folder 2 message 0' : 'Folder 1 message 0';
    times.push(await page.evaluate(({ to, subject }) => new Promise((resolve) => {
      const button = [...document.querySelectorAll('nav button')].find((b) => b.textContent.startsWith(to));
      const start = performance.now();
      const done = () => {
        const rows = document.querySelectorAll('[role=option]');
        return rows.length > 0 && rows[0].textContent.includes(subject);
      };
      const observer = new MutationObserver(() => {
        if (!done()) return;
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now() - start));
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      button.click();
    }), { to, subject }));
  }
  await page.close();
  return times;
}

function mainBundleSize() {
  const html = readFileSync(join(ui, 'dist', 'index.html'), 'utf8');
  const files = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  let total = 0;
  for (const f of files) total += gzipSync(readFileSync(join(ui, 'dist', f)), { level: 9 }).length;
  const lazy = readdirSync(join(ui, 'dist', 'assets')).filter((f) => f.endsWith('.js') && !files.includes(`assets/${f}`));
  return { total, files, lazy };
}

const server = await startServer();
const browser = await launch({ checkRecords: false });
// BENCH_ONLY=compose or BENCH_ONLY=reading measures that one scenario alone.
if (process.env.BENCH_ONLY === 'compose') {
  try { await (await import('./compose.mjs')).composeBench(browser, `${server.url}/`); } finally { await browser.close(); server.stop(); }
  process.exit(0);
}
if (process.env.BENCH_ONLY === 'reading') {
  try { await readingBench(browser, `${server.url}/`, ui, target); } finally { await browser.close(); server.stop(); }
  process.exit(0);
}
try {
  const speed = machineSpeed();
  console.log(`machine: a loop of 1e8 additions takes ${speed.ms.toFixed(0)} ms here (about 100 ms on a current desktop)`);
  const empty = await emptyPage(browser, server.url);
  console.log(`first drawing of a one-row page without script (ms): ${empty.map((t) => t.toFixed(1)).join(' ')}`);
  const { times: first, cpu } = await firstDrawing(browser, `${server.url}/`);
  console.log(`first drawing with sample data (ms): ${first.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`  page main-thread work until then (ms): ${cpu.map((t) => t.toFixed(1)).join(' ')}`);
  const switches = await folderSwitch(browser, `${server.url}/`);
  console.log(`folder switch, 100 messages (ms): ${switches.map((t) => t.toFixed(1)).join(' ')}`);
  const bundle = mainBundleSize();
  console.log(`main bundle: ${bundle.files.join(', ')}; loaded later: ${bundle.lazy.join(', ')}`);

  await listBench(browser, server.url);
  const f = median(first);
  target('ui_first_drawing_ms', f, 'ms', '< 300 ms, median of 5', f < 300);
  const s = median(switches);
  target('ui_folder_switch_ms', s, 'ms', '< 50 ms, median of 10', s < 50);
  const kb = bundle.total / 1024;
  target('ui_main_bundle_gzip_kb', kb, 'KB', '<= 300 KB', kb <= 300);
  await (await import('./settings.mjs')).settingsBench(browser, `${server.url}/`);
  await (await import('./onboarding.mjs')).benchOnboarding(browser, server.url, target);
  await readingBench(browser, `${server.url}/`, ui, target);
  await (await import('./compose.mjs')).composeBench(browser, `${server.url}/`);
} finally {
  await browser.close();
  server.stop();
}
