// Serves the built bundle on 127.0.0.1 and drives Debian's chromium headless.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, it as nodeIt } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { recordGuardScript } from './coreRecords.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');

/**
 * Five minutes for each test and each hook: a hung wait fails its own test
 * instead of stalling the run. The bound is per test, never per file: a file
 * of many tests, four files at once on a loaded machine with two processors,
 * takes longer than any one test ever should.
 */
export const TEST_BOUND = 300_000;
export { describe } from 'node:test';
export function it(name, options, fn) {
  return typeof options === 'function'
    ? nodeIt(name, { timeout: TEST_BOUND }, options)
    : nodeIt(name, { timeout: TEST_BOUND, ...options }, fn);
}
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export async function startServer() {
  const vite = join(ui, 'node_modules', '.bin', 'vite');
  const child = spawn(vite, ['preview', '--host', '127.0.0.1', '--port', '0'], {
    cwd: ui,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`vite preview did not start:\n${out}`)), 30_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.replace(/\x1b\[[0-9;]*m/g, '').match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve(`http://127.0.0.1:${m[1]}`);
      }
    });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => reject(new Error(`vite preview exited with ${code}:\n${out}`)));
  });
  return { url, stop: () => child.kill('SIGTERM') };
}

// What the stand-in bridges of every page answered in another shape than the core.
const recordFaults = [];

/** What the stand-in bridges answered unlike the core since the last call. */
export function takeRecordFaults() {
  return recordFaults.splice(0);
}

/** Fails a test whose pages got any answer or event that the core would not send. */
export function assertCoreRecords() {
  assert.deepEqual(takeRecordFaults(), []);
}

/**
 * Chromium with a fresh profile. Unless `checkRecords` is false (the
 * benchmarks, which time the page's own work), every page's answers and events
 * are checked against the core's records (coreRecords.mjs).
 */
export async function launch({ checkRecords = true } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'qm-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic',
    ],
    viewport: { width: 1200, height: 760 },
    locale: 'en-US',
    timezoneId: 'Europe/Berlin',
  });
  if (checkRecords) {
    await browser.exposeBinding('__recordFault', (_source, text) => { recordFaults.push(text); });
    await browser.addInitScript({ content: recordGuardScript() });
  }
  return {
    context: browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A fresh page of the served bundle, drawn with its first message row; console
 * errors and uncaught exceptions are collected for the test to check. With
 * `bridge`, the stand-in bridge is installed first and the page has told it that
 * it is ready (the preferences are applied by then).
 */
export async function openPage(browser, url, { bridge, dark, install } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => {
    // Once a test has installed the fake clock, its script is offered to every
    // frame of the shared context; the mail frame's sandbox refusing it is no fault.
    if (m.type() === 'error' && !m.text().startsWith("Blocked script execution in 'about:srcdoc'")) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  if (bridge) await page.addInitScript(install, bridge);
  await page.goto(url);
  await page.getByRole('option').first().waitFor();
  if (bridge) await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  return { page, errors };
}

/**
 * A new page whose console errors and uncaught errors are collected in
 * `errors`, and that reaches nothing outside the page's own server.
 */
export async function isolatedPage(browser) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.route('https://**', (r) => r.abort());
  return { page, errors };
}

/**
 * Starts the page's server and chromium before a test file's tests and stops
 * both after them; `set` receives the two once they are up, and `atEnd`, if
 * given, runs once they are stopped.
 */
export function useBrowser(set, atEnd) {
  let server;
  let browser;
  before(
    async () => {
      server = await startServer();
      browser = await launch();
      set(server, browser);
    },
    { timeout: TEST_BOUND },
  );
  afterEach(assertCoreRecords, { timeout: TEST_BOUND });
  after(
    async () => {
      await browser?.close();
      server?.stop();
      atEnd?.();
    },
    { timeout: TEST_BOUND },
  );
}
