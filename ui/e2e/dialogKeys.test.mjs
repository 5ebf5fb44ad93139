// The keyboard in the page's dialogs, in a real browser: Tab and Shift+Tab go
// round inside the dialog on top and never reach the window behind, Escape
// closes that dialog alone, and the focus goes back to what opened it. Each
// dialog is also checked with axe-core.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, isolatedPage, it, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';
import { installAccountBridge } from './accountBridge.mjs';
import { extendBridgeForSettings } from './settingsBridge.mjs';
import { extendBridgeForCompose } from './composeBridge.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

/**
 * A page on the stand-in bridge, laid over by `extend` (one or a list), ready once the store
 * has started; `settings` replace those of an installation that has seen this
 * version's notes and the welcome screens.
 */
async function open(extend, options, settings = { seen_version: '0.1.12', onboarded: 'yes' }) {
  const { page, errors } = await isolatedPage(browser);
  await page.addInitScript(installFakeBridge, { settings });
  for (const layer of [extend].flat()) await page.addInitScript(layer, options);
  await page.goto(server.url + '/');
  await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  return { page, errors };
}

/** Laid over the stand-in bridge: a message's source is a short header block and a line. Runs inside the page. */
function answerSource() {
  const inner = window.__QUILLMERE__;
  window.__QUILLMERE__ = Object.freeze({
    invoke: (cmd, args) => (cmd === 'message_source'
      ? Promise.resolve('Subject: Lunch\r\nFrom: ann@example.org\r\n\r\nNoon?\r\n')
      : inner.invoke(cmd, args)),
    listen: (event, handler) => inner.listen(event, handler),
  });
}

/** The focused element's name and the name of the dialog holding it (null outside one). */
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  const box = e?.closest('[role=dialog]');
  const named = box && (box.getAttribute('aria-label') ?? document.getElementById(box.getAttribute('aria-labelledby')).textContent);
  const by = e.getAttribute('aria-labelledby');
  const label = e.getAttribute('aria-label') ?? (by && document.getElementById(by)?.textContent)
    ?? e.labels?.[0]?.textContent ?? e.textContent;
  return { label: label.trim(), dialog: named ?? null };
});

/**
 * Presses the key until the focus is back where it started (at most `limit`
 * times), checking after each press that it stayed in the dialog; answers the
 * names passed, the first one last.
 */
async function goRound(page, key, dialog, limit = 40) {
  const start = await focused(page);
  const passed = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const now = await focused(page);
    assert.equal(now.dialog, dialog, `${key} ${i + 1} left "${dialog}" for ${JSON.stringify(now)} after ${passed.join(', ')}`);
    passed.push(now.label);
    if (now.label === start.label) return passed;
  }
  assert.fail(`${key} did not come back to ${start.label} in ${limit} presses: ${passed.join(', ')}`);
}

/** Shift+Tab goes round the same stops as Tab, the other way. */
async function goRoundBothWays(page, dialog) {
  const forward = await goRound(page, 'Tab', dialog);
  const backward = await goRound(page, 'Shift+Tab', dialog);
  assert.deepEqual([...backward].reverse().slice(1), forward.slice(0, -1));
  return forward;
}

/** No serious or critical axe finding in the dialog on top, apart from the colour roles' contrast. */
async function checkAxe(page, name) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const boxes = [...document.querySelectorAll('[role=dialog][aria-modal=true]')];
    const r = await window.axe.run(boxes[boxes.length - 1], { resultTypes: ['violations'] });
    return r.violations.filter((v) => (v.impact === 'serious' || v.impact === 'critical') && v.id !== 'color-contrast')
      .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  assert.deepEqual(found, [], name);
}

describe('dialogs keep the keyboard', () => {
  it('in the add-account dialog opened from the window: Tab and Shift+Tab go round, Escape goes back to the opener', async () => {
    const { page, errors } = await open(installAccountBridge, { accounts: [] });
    // The sidebar's button, shown while there is no account.
    const opener = page.getByRole('button', { name: 'Add account', exact: true }).first();
    await opener.focus();
    await page.keyboard.press('Enter');
    const add = page.getByRole('dialog', { name: 'Add account' });
    await add.waitFor();
    assert.deepEqual(await focused(page), { label: 'Email address', dialog: 'Add account' });
    await checkAxe(page, 'Add account');
    const stops = await goRoundBothWays(page, 'Add account');
    for (const name of ['Close', 'Google', 'IMAP', 'Password', 'Incoming server (IMAP) port', 'Cancel']) {
      assert.ok(stops.includes(name), `${name} in ${stops.join(', ')}`);
    }
    // The focus moved off the dialog's fields still comes back in, and Escape still closes it.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused(page)).dialog, 'Add account');
    await page.keyboard.press('Escape');
    await add.waitFor({ state: 'detached' });
    assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('in the add-account dialog over Settings: Escape closes it alone and the focus is back in Settings', async () => {
    const { page, errors } = await open(extendBridgeForSettings, {});
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    await goRoundBothWays(page, 'Settings');
    await settings.getByRole('button', { name: 'Add account', exact: true }).press('Enter');
    const add = page.getByRole('dialog', { name: 'Add account' });
    await add.waitFor();
    assert.equal(await settings.count(), 1, 'Settings stays under it');
    assert.deepEqual(await focused(page), { label: 'Email address', dialog: 'Add account' });
    await checkAxe(page, 'Add account over Settings');
    await goRoundBothWays(page, 'Add account');

    await page.keyboard.press('Escape');
    await add.waitFor({ state: 'detached' });
    assert.equal(await settings.count(), 1, 'Escape closed the add-account dialog alone');
    assert.deepEqual(await focused(page), { label: 'Add account', dialog: 'Settings' });
    await goRoundBothWays(page, 'Settings');

    // Its "Settings" link, too, goes back to the Settings under it.
    await settings.getByRole('button', { name: 'Add account', exact: true }).click();
    await add.getByRole('radio', { name: 'Google' }).click();
    await add.getByRole('button', { name: 'Advanced: sign in with Google instead' }).click();
    await add.getByRole('button', { name: 'Settings', exact: true }).press('Enter');
    await add.waitFor({ state: 'detached' });
    assert.deepEqual(await focused(page), { label: 'Add account', dialog: 'Settings' });

    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    assert.deepEqual(await focused(page), { label: 'Settings', dialog: null });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('in the Link dialog over the composer: Tab and Shift+Tab go round, Escape goes back to the text', async () => {
    const { page, errors } = await open(extendBridgeForCompose, {});
    await page.getByRole('option').first().waitFor();
    await page.keyboard.press('Control+n');
    const composer = page.getByRole('region', { name: 'New message' });
    const body = composer.getByRole('textbox', { name: 'Message' });
    await body.click();
    await page.keyboard.type('word');
    await composer.getByRole('button', { name: 'Link' }).click();
    const ask = page.getByRole('dialog', { name: 'Link address' });
    await ask.waitFor();
    await checkAxe(page, 'Link address');
    assert.deepEqual(await goRoundBothWays(page, 'Link address'), ['Cancel', 'Add link', 'Link address']);
    await page.keyboard.press('Escape');
    await ask.waitFor({ state: 'detached' });
    assert.equal(await body.evaluate((e) => e.contains(document.activeElement)), true);
    assert.equal(await composer.count(), 1, 'Escape closed the Link dialog alone');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('over the welcome screens: the add-account dialog goes round both ways, then the screens themselves', async () => {
    const { page, errors } = await open(installAccountBridge, { accounts: [] }, { seen_version: '0.1.12' });
    const welcome = page.getByRole('dialog', { name: 'Welcome to Quillmere' });
    await welcome.getByRole('button', { name: 'Get started' }).click();
    const opener = welcome.getByRole('button', { name: /^Other mail account/ });
    await opener.click();
    const add = page.getByRole('dialog', { name: 'Add account' });
    await add.waitFor();
    await checkAxe(page, 'Add account over the welcome screens');
    const stops = await goRoundBothWays(page, 'Add account');
    assert.ok(stops.includes('Close'), stops.join(', '));
    await page.keyboard.press('Escape');
    await add.waitFor({ state: 'detached' });
    assert.equal(await opener.evaluate((e) => e === document.activeElement), true);
    await goRoundBothWays(page, 'Welcome to Quillmere');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('in Settings, on every page: Tab and Shift+Tab go round the dialog alone', async () => {
    // The composing bridge holds signatures, so the Signatures page shows one in its editor.
    const { page, errors } = await open([extendBridgeForSettings, extendBridgeForCompose], {});
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    const nav = settings.getByRole('navigation', { name: 'Settings sections' });
    // The dialog's code loads after the page's first drawing: its sections
    // are read once the last of them is there.
    await nav.getByRole('button').nth(8).waitFor();
    const pages = await nav.getByRole('button').allTextContents();
    assert.equal(pages.length, 9);
    for (const name of pages) {
      await nav.getByRole('button', { name, exact: true }).click();
      await nav.locator('[aria-current=page]', { hasText: name }).waitFor();
      if (name === 'Signatures') {
        // With a signature open, its editor among the stops (it loads on its own).
        await settings.getByRole('button', { name: 'Work', exact: true }).click();
        await settings.locator('[contenteditable=true]').waitFor();
      }
      await checkAxe(page, `Settings, ${name}`);
      await goRoundBothWays(page, 'Settings');
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('in the source dialog and the notes on what is new: Tab and Shift+Tab go round', async () => {
    const { page, errors } = await open(answerSource, {}, { seen_version: '0.1.10', onboarded: 'yes' });
    const notes = page.getByRole('dialog', { name: 'What is new in Quillmere 0.1.12' });
    await notes.waitFor();
    await goRoundBothWays(page, 'What is new in Quillmere 0.1.12');
    await page.keyboard.press('Escape');
    await notes.waitFor({ state: 'detached' });
    await page.getByRole('option').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'View source' }).click();
    const source = page.getByRole('dialog', { name: 'Message source' });
    await source.waitFor();
    await checkAxe(page, 'Message source');
    // The dialog's box has the focus first; Tab takes it to the first stop.
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(page), { label: 'Headers', dialog: 'Message source' });
    await goRoundBothWays(page, 'Message source');
    await page.keyboard.press('Escape');
    await source.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('port fields take decimal digits only, and a refused port is named and takes the focus', async () => {
    const { page, errors } = await open(installAccountBridge, { accounts: [] });
    await page.getByRole('button', { name: 'Add account', exact: true }).first().click();
    const add = page.getByRole('dialog', { name: 'Add account' });
    await add.getByLabel('Email address').fill('ann@example.org');
    await add.getByLabel('Password', { exact: true }).fill('pw');
    const incoming = add.getByLabel('Incoming server (IMAP) port');
    const outgoing = add.getByLabel('Outgoing server (SMTP) port');
    // Typed key by key, the letters and the comma do not go in.
    await incoming.fill('');
    await incoming.pressSequentially('5x8e6,85');
    assert.equal(await incoming.inputValue(), '58685');
    // Pasted at once, the text does not go in at all.
    await outgoing.focus();
    await page.keyboard.press('Control+a');
    await page.keyboard.insertText('5x8e6,85');
    assert.equal(await outgoing.inputValue(), '465');
    await outgoing.fill('0');
    await add.getByRole('button', { name: 'Add account' }).click();
    assert.equal(await add.getByRole('alert').textContent(), 'Enter a port between 1 and 65535 for the outgoing server.');
    assert.equal(await outgoing.evaluate((e) => e === document.activeElement && e.getAttribute('aria-invalid')), 'true');
    assert.equal(await incoming.getAttribute('aria-invalid'), null);
    assert.deepEqual(await page.evaluate(() => window.__accounts.requests), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
