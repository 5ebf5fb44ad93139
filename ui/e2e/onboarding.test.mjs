// A new user's first minutes in a real browser: the welcome screens, adding an
// account, the notes on what is new and the About page's update box, each
// screen checked with axe-core in the light and the dark theme.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { describe, it, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';
import { installAccountBridge } from './accountBridge.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const ONE_ACCOUNT = [{ id: 1, address: 'ann@example.org', displayName: 'Ann', kind: 'imap', authServer: null }];

let server;
let browser;
/** Colour-contrast findings by screen, printed at the end for the report. */
const contrast = [];

useBrowser(
  (s, b) => {
    server = s;
    browser = b;
  },
  () => {
    for (const line of contrast) console.log(`axe color-contrast: ${line}`);
  },
);

/** A page on the stand-in bridge (or on the sample mail without one), ready once the store has started. */
async function open(path = '/', { settings = {}, accounts = [], dark = false, sample = false, ...rest } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  if (!sample) {
    await page.addInitScript(installFakeBridge, { settings });
    await page.addInitScript(installAccountBridge, { accounts, ...rest });
  }
  await page.goto(server.url + path);
  if (sample) await page.getByRole('option').first().waitFor();
  else await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  return { page, errors };
}

/**
 * axe-core over one screen: no serious or critical finding, except the contrast
 * of the theme's own colour roles, which is listed rather than failed.
 */
async function checkAxe(page, selector, screen) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  const theme = await page.evaluate(() =>
    (document.documentElement.dataset.theme ?? (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light')));
  const found = await page.evaluate(async (include) => {
    const result = await window.axe.run({ include: [include] }, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({
        id: v.id,
        nodes: v.nodes.map((n) => {
          const d = n.any[0]?.data ?? {};
          return { target: n.target.join(' '), text: `${d.fgColor} on ${d.bgColor}, ${d.contrastRatio}:1 (needs ${d.expectedContrastRatio})` };
        }),
      }));
  }, selector);
  for (const v of found.filter((x) => x.id === 'color-contrast')) {
    for (const n of v.nodes) contrast.push(`${screen}, ${theme}: ${n.target}: ${n.text}`);
  }
  assert.deepEqual(found.filter((v) => v.id !== 'color-contrast'), [], `${screen} (${theme})`);
}

const WELCOME = '[role=dialog][aria-label="Welcome to Quillmere"]';
const settingsOf = (page) => page.evaluate(() => window.__fake.settings);
const stepOf = (page) => page.getByRole('group', { name: /^Step / }).getAttribute('aria-label');

describe('welcome screens', () => {
  it('greet a new user, add an IMAP account after a wrong password, and count them in', async () => {
    const { page, errors } = await open('/');
    const welcome = page.getByRole('dialog', { name: 'Welcome to Quillmere' });
    await welcome.getByRole('heading', { name: 'Mail that stays yours' }).waitFor();
    assert.equal(await stepOf(page), 'Step 1 of 4: Welcome');
    // The decorative column shows from 64 rem of window width and is hidden from assistive technology.
    assert.equal(await page.locator(`${WELCOME} aside[aria-hidden=true]`).isVisible(), true);
    await checkAxe(page, WELCOME, 'Welcome');

    await welcome.getByRole('button', { name: 'Get started' }).click();
    assert.equal(await stepOf(page), 'Step 2 of 4: Account');
    assert.equal(await welcome.getByRole('button', { name: 'Do this later' }).count(), 1);
    await checkAxe(page, WELCOME, 'Account');

    await welcome.getByRole('button', { name: /^Other mail account/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Add account' });
    assert.equal(await dialog.getByRole('radio', { name: 'IMAP' }).getAttribute('aria-checked'), 'true');
    await checkAxe(page, '[role=dialog][aria-modal=true]:not([aria-label])', 'Add account, IMAP');
    assert.deepEqual(await Promise.all([
      dialog, dialog.getByLabel('Incoming server (IMAP) port'), dialog.getByLabel('Outgoing server (SMTP) encryption'),
    ].map((l) => l.evaluate((e) => Math.round(e.getBoundingClientRect().width)))), [460, 80, 150]);
    await page.keyboard.type('Ann@Example.org');
    assert.equal(await dialog.getByLabel('Incoming server (IMAP)', { exact: true }).inputValue(), 'imap.example.org');
    // A click into the middle of a guess not yet touched takes all of it: typing replaces it.
    const outgoing = dialog.getByPlaceholder('smtp.example.com');
    await outgoing.click({ position: { x: 40, y: 12 } });
    await page.keyboard.type('mail.example.org');
    assert.equal(await outgoing.inputValue(), 'mail.example.org');
    await dialog.getByLabel('Outgoing server (SMTP) encryption').selectOption('starttls');
    assert.equal(await dialog.getByLabel('Outgoing server (SMTP) port').inputValue(), '587');
    await dialog.getByLabel('Password', { exact: true }).fill('wrong-password');
    await dialog.getByLabel('Password', { exact: true }).press('Enter');
    await dialog.getByRole('alert').filter({ hasText: 'AUTHENTICATIONFAILED' }).waitFor();
    assert.equal(await dialog.getByRole('alert').textContent(),
      'The server refused the sign-in: [AUTHENTICATIONFAILED] Authentication failed.');
    await checkAxe(page, '[role=dialog][aria-modal=true]:not([aria-label])', 'Add account, refused');

    await dialog.getByLabel('Password', { exact: true }).fill('right-password');
    await dialog.getByRole('button', { name: 'Add account' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The account count went up while the Account step showed: the screens move on by themselves.
    assert.equal(await stepOf(page), 'Step 3 of 4: Look');
    assert.deepEqual(await page.evaluate(() => window.__accounts.requests), [false, true].map((right) => ({
      address: 'Ann@Example.org', displayName: '', rightPassword: right,
      imap: { host: 'imap.example.org', port: 993, security: 'tls', username: 'Ann@Example.org' },
      smtp: { host: 'mail.example.org', port: 587, security: 'starttls', username: 'Ann@Example.org' },
    })));
    assert.deepEqual(await page.evaluate(() => [localStorage.length, sessionStorage.length]), [0, 0]);

    const next = welcome.getByRole('button', { name: 'Continue' });
    assert.equal(await next.isDisabled(), true);
    assert.equal(await welcome.getByRole('status').textContent(), 'Answer above to continue');
    await checkAxe(page, WELCOME, 'Look');
    await welcome.getByText('Count me in').click();
    await welcome.getByRole('button', { name: 'See what is sent' }).click();
    await checkAxe(page, WELCOME, 'Look, unfolded');
    await next.click();
    assert.equal(await stepOf(page), 'Step 4 of 4: Ready');
    await welcome.getByText('Your mail is downloading in the background.', { exact: false }).waitFor();
    await checkAxe(page, WELCOME, 'Ready');
    await welcome.getByRole('button', { name: 'Open my inbox' }).click();
    await welcome.waitFor({ state: 'detached' });
    // A new user's version is recorded at the start, so no notes follow the welcome screens.
    assert.deepEqual(await settingsOf(page), { seen_version: '0.1.12', usage_stats: 'on', onboarded: 'yes' });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('wraps a refusal holding a long word inside the add-account dialog', async () => {
    const word = 'x'.repeat(300);
    const { page, errors } = await open('/', { refusal: `The server refused the sign-in: ${word}` });
    const welcome = page.locator(WELCOME);
    await welcome.getByRole('button', { name: 'Get started' }).click();
    await welcome.getByRole('button', { name: /^Other mail account/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Add account' });
    await page.keyboard.type('ann@example.org');
    await dialog.getByLabel('Password', { exact: true }).fill('wrong-password');
    await dialog.getByLabel('Password', { exact: true }).press('Enter');
    const alert = dialog.getByRole('alert');
    await alert.filter({ hasText: word }).waitFor();
    const [d, a] = [await dialog.boundingBox(), await alert.boundingBox()];
    assert.equal(Math.round(d.width), 460);
    assert.ok(a.x >= d.x && a.x + a.width <= d.x + d.width, `the refusal (${a.x}+${a.width}) lies inside the dialog (${d.x}+${d.width})`);
    assert.ok(a.height > 40, 'the long word is broken over lines');
    assert.deepEqual(await dialog.evaluate((e) => [...e.querySelectorAll('*')].filter((x) => x.scrollWidth > x.clientWidth + 1 && getComputedStyle(x).overflowX !== 'visible').map((x) => x.tagName)), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('in the dark, choose Gmail, a look and no usage count', async () => {
    const { page, errors } = await open('/', { dark: true });
    const welcome = page.getByRole('dialog', { name: 'Welcome to Quillmere' });
    await checkAxe(page, WELCOME, 'Welcome');
    await welcome.getByRole('button', { name: 'Get started' }).click();
    await checkAxe(page, WELCOME, 'Account');

    await welcome.getByRole('button', { name: /^Gmail/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Add account' });
    assert.equal(await dialog.getByRole('radio', { name: 'Google' }).getAttribute('aria-checked'), 'true');
    await checkAxe(page, '[role=dialog][aria-modal=true]:not([aria-label])', 'Add account, Gmail');
    await dialog.getByRole('button', { name: 'Advanced: sign in with Google instead' }).click();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Use an app password instead');
    await checkAxe(page, '[role=dialog][aria-modal=true]:not([aria-label])', 'Add account, Google sign-in');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    await welcome.getByRole('button', { name: 'Do this later' }).click();
    await welcome.getByText('Light', { exact: true }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await welcome.getByText('Dark', { exact: true }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await welcome.getByText('Larger', { exact: true }).click();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '19px');
    await welcome.getByText('No, thanks').click();
    await checkAxe(page, WELCOME, 'Look');
    await welcome.getByRole('button', { name: 'Continue' }).click();
    await welcome.getByText('Add an account any time from Settings, under Accounts.').waitFor();
    await checkAxe(page, WELCOME, 'Ready');
    await welcome.getByRole('button', { name: 'Open my inbox' }).click();
    assert.deepEqual(await settingsOf(page), {
      seen_version: '0.1.12', theme: 'dark', text_size: '17', usage_stats: 'off', onboarded: 'yes',
    });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('are not shown to an installation that has accounts, which is marked onboarded', async () => {
    const { page, errors } = await open('/', { accounts: ONE_ACCOUNT });
    await page.waitForFunction(() => window.__fake.settings.onboarded === 'yes');
    assert.equal(await page.locator(WELCOME).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('notes on what is new', () => {
  for (const dark of [false, true]) {
    it(`show once after an update, newest first (${dark ? 'dark' : 'light'})`, async () => {
      const { page, errors } = await open('/', {
        dark, accounts: ONE_ACCOUNT, settings: { onboarded: 'yes', seen_version: '0.1.10' },
      });
      const dialog = page.getByRole('dialog', { name: 'What is new in Quillmere 0.1.12' });
      await dialog.waitFor();
      assert.equal(await dialog.getByRole('listitem').count(), 15 + 5);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Got it');
      await checkAxe(page, '[role=dialog]', 'What is new');
      // The window's shortcuts rest while the notes show; Escape anywhere dismisses them.
      await page.locator('body').press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await settingsOf(page)).seen_version, '0.1.12');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('show in the preview with ?whatsnew and go with "Got it"', async () => {
    const { page, errors } = await open('/?whatsnew', { sample: true });
    const dialog = page.getByRole('dialog', { name: 'What is new in Quillmere 0.1.4' });
    assert.equal(await dialog.getByRole('listitem').count(), 4);
    await dialog.getByRole('button', { name: 'Got it' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** The settings dialog opened on one page. */
async function openSettingsPage(page, name) {
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  if ((await dialog.count()) === 0) {
    await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
  }
  await dialog.getByRole('button', { name, exact: true }).or(dialog.getByRole('tab', { name, exact: true })).click();
  return dialog;
}

describe('About and Sponsor pages', () => {
  it('walk through the update phases with ?update in the preview', async () => {
    const { page, errors } = await open('/?update', { sample: true });
    const settings = await openSettingsPage(page, 'About');
    await settings.getByText('Browser preview on sample mail').waitFor();
    const offer = settings.getByRole('status').filter({ hasText: 'Version 0.2.0 is available' });
    await offer.getByText('Faster search and a calmer notice bar.').waitFor();
    await checkAxe(page, '[role=dialog]', 'About, offer');
    const install = offer.getByRole('button', { name: 'Install and restart' });
    await install.click();
    await offer.getByRole('button', { name: 'Installing…' }).click();
    await checkAxe(page, '[role=dialog]', 'About, installing');
    assert.deepEqual(errors, []);
    await page.close();
  });

  for (const dark of [false, true]) {
    it(`check, find nothing, install once and fail (${dark ? 'dark' : 'light'})`, async () => {
      const offer = { version: '0.2.0', notes: '', how: 'install', package: 'appimage' };
      const { page, errors } = await open('/', {
        dark, accounts: ONE_ACCOUNT, settings: { onboarded: 'yes', seen_version: '0.1.12' },
        installError: 'The update could not be installed: the signature does not match.',
      });
      const settings = await openSettingsPage(page, 'About');
        await settings.getByText('Version 0.1.12', { exact: true }).waitFor();
      await settings.getByText('/home/ann/.local/share/org.quillmere.app/quillmere.db').waitFor();
      await checkAxe(page, '[role=dialog]', 'About');
      await settings.getByRole('button', { name: 'Check now' }).click();
      await settings.getByText('Checking…').waitFor();
      await page.evaluate(() => window.__answerCheck(null));
      await settings.getByText('Version 0.1.12 is the newest.').waitFor();

      await settings.getByRole('button', { name: 'Check now' }).click();
      await page.evaluate((o) => window.__answerCheck(o), offer);
      await settings.getByRole('button', { name: 'Install and restart' }).click();
      await settings.getByRole('button', { name: 'Installing…' }).click();
      assert.equal(await page.evaluate(() => window.__installs), 1);
      await page.evaluate(() => window.__failInstall());
      await settings.getByRole('alert').filter({ hasText: 'the signature does not match' }).waitFor();
      await settings.getByRole('button', { name: 'Open the download page' }).waitFor();
      await checkAxe(page, '[role=dialog]', 'About, failed install');

      await openSettingsPage(page, 'Sponsor');
      await settings.getByText('Quillmere is free. Sponsors keep it that way.').waitFor();
      await checkAxe(page, '[role=dialog]', 'Sponsor');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
