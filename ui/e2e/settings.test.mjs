// The settings dialog in a real browser: the built bundle on 127.0.0.1, Debian's chromium.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';
import { extendBridgeForSettings } from './settingsBridge.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PAGES = [
  'Accounts', 'Signatures', 'Sync and storage', 'Appearance', 'Privacy', 'Rules', 'Notifications', 'About', 'Sponsor',
];

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

/**
 * A fresh page with the settings open. With `settings` the stand-in bridge
 * answers (its calls are recorded); without, the sample backend does.
 */
async function openSettings({ settings, failRemoval, dark, perFolder = 5 } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  if (settings) {
    // An installation that has seen this version's notes, so no notes dialog covers the window.
    await page.addInitScript(installFakeBridge, { settings: { seen_version: '0.1.12', ...settings }, perFolder });
    await page.addInitScript(extendBridgeForSettings, { failRemoval });
  }
  await page.goto(server.url + '/');
  await page.getByRole('option').first().waitFor();
  if (settings) await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  const nav = dialog.getByRole('navigation', { name: 'Settings sections' });
  const show = async (label) => {
    await nav.getByRole('button', { name: label, exact: true }).click();
    await dialog.getByRole('heading', { name: label, exact: true, level: 3 }).waitFor();
  };
  return { page, errors, dialog, nav, show };
}

const stored = (page) => page.evaluate(() => window.__fake.settings);
const argsOf = (page, cmd) => page.evaluate((c) => window.__fake.args.filter(([n]) => n === c).map(([, a]) => a), cmd);
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const rootSize = (page) => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);

describe('settings dialog', () => {
  it('opens every page from the column, by mouse and by keyboard, and closes by Escape, the cross and the overlay', async () => {
    const { page, errors, dialog, nav, show } = await openSettings();
    assert.deepEqual(await nav.getByRole('button').allTextContents(), PAGES);
    const box = await dialog.boundingBox();
    assert.deepEqual([Math.round(box.width), Math.round(box.height)], [820, 560]);
    assert.equal(Math.round((await nav.boundingBox()).width), 210);
    for (const label of PAGES) {
      await show(label);
      assert.equal(await nav.getByRole('button', { name: label, exact: true }).getAttribute('aria-current'), 'page');
      assert.equal(await nav.locator('[aria-current=page]').count(), 1);
    }

    // The focus starts on the current entry; the arrows move along the column, Enter opens.
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sponsor');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sync and storage');
    await page.keyboard.press('Enter');
    await dialog.getByRole('heading', { name: 'Sync and storage', level: 3 }).waitFor();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sponsor');
    // Tab stays inside the dialog.
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => !!document.activeElement.closest('[role=dialog]')), true);
    }

    // Escape closes, also after a press on plain text; the focus goes back to the button that opened it.
    await dialog.getByText('Rules run on new mail', { exact: false }).or(dialog.getByRole('heading', { level: 3 })).first().click();
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Settings');
    // Shortcuts rest while the dialog is open: Delete in it removes no message.
    const rows = await page.getByRole('option').count();
    await page.getByRole('option').first().click();
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.keyboard.press('Delete');
    await dialog.getByRole('button', { name: 'Close settings' }).click();
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.getByRole('option').count(), rows);

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.mouse.click(20, 20);
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('writes every option and shows theme, density, text size and time format in the window at once', async () => {
    const { page, errors, dialog, show } = await openSettings({ settings: {} });
    const groups = {
      'Sync and storage': { body_days: ['Last 2 years', '730', 'Last year', '365', 'Last 3 months', '90', 'All mail', '0'] },
      Appearance: {
        font: ['Nunito (rounded)', 'nunito', "This computer's font", 'system', 'Inter', 'inter'],
        text_size: ['Small', '14', 'Large', '16', 'Larger', '17', 'Medium', '15'],
        time_format: ['AM / PM (3:05 PM)', '12', '24-hour (15:05)', '24'],
        theme: ['Dark', 'dark', 'Light', 'light', 'Match system', 'system'],
        focused_inbox: ['One list', 'off', 'Split into Focused and Other', 'on'],
        density: ['Compact', 'compact', 'Roomy', 'roomy', 'Cozy', 'cozy'],
        undo_seconds: ['Off', '0', '5 seconds', '5', '30 seconds', '30', '10 seconds', '10'],
      },
      Privacy: {
        block_trackers: ['Off', 'off', 'On', 'on'], phishing_warnings: ['Off', 'off', 'On', 'on'],
        brand_logos: ['Off', 'off', 'On', 'on'], update_check: ['Off', 'off', 'On', 'on'],
        usage_stats: ['On', 'on', 'Off', 'off'],
      },
      Notifications: {
        notifications: ['Off', 'off', 'On', 'on'],
        close_to_tray: ['Quit Quillmere', 'off', 'Keep running in the tray', 'on'],
        start_at_login: ['Do not start Quillmere', 'off', 'Start Quillmere in the tray', 'on'],
      },
    };
    for (const [label, keys] of Object.entries(groups)) {
      await show(label);
      const radiogroups = dialog.getByRole('radiogroup');
      assert.equal(await radiogroups.count(), Object.keys(keys).length);
      for (const [i, [key, steps]] of Object.entries(Object.entries(keys))) {
        const group = radiogroups.nth(Number(i));
        for (let s = 0; s < steps.length; s += 2) {
          await group.getByRole('radio', { name: steps[s], exact: true }).click();
          await page.waitForFunction(([k, v]) => window.__fake.settings[k] === v, [key, steps[s + 1]]);
          assert.equal(await group.getByRole('radio', { name: steps[s], exact: true }).getAttribute('aria-checked'), 'true');
        }
      }
    }

    // The window behind follows each choice without a reload.
    await show('Appearance');
    const firstDate = page.getByRole('option').first().locator('span.tabular');
    assert.match(await firstDate.textContent(), /^\d{1,2}:\d\d$/);
    await dialog.getByRole('radio', { name: 'AM / PM (3:05 PM)' }).click();
    await page.waitForFunction(() => / [AP]M$/.test(document.querySelector('[role=option] span.tabular').textContent));
    await dialog.getByRole('radio', { name: 'Dark' }).click();
    assert.equal(await bodyBackground(page), 'rgb(27, 30, 36)');
    await dialog.getByRole('radio', { name: 'Larger' }).click();
    assert.equal(await rootSize(page), '19px');
    await dialog.getByRole('radio', { name: 'Compact' }).click();
    assert.equal(await page.getByRole('option').first().evaluate((e) => getComputedStyle(e).paddingTop), '4px');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows unknown stored values as the defaults without writing them', async () => {
    const odd = { text_size: '22', theme: 'sepia', undo_seconds: '7', usage_stats: 'maybe', body_days: '30' };
    const { page, errors, dialog, show } = await openSettings({ settings: odd });
    await show('Appearance');
    const pressed = (name) => dialog.getByRole('radiogroup', { name }).locator('[aria-checked=true]').textContent();
    assert.equal(await pressed('Text size'), 'Medium');
    assert.equal(await pressed('Theme'), 'Match system');
    assert.equal(await pressed('Undo send'), '10 seconds');
    await show('Privacy');
    assert.equal(await pressed('Anonymous usage count'), 'Off');
    await show('Sync and storage');
    assert.equal(await pressed('Keep message text on this computer'), 'All mail');
    const now = await stored(page);
    for (const [key, value] of Object.entries(odd)) assert.equal(now[key], value);
    assert.deepEqual((await argsOf(page, 'set_setting')).filter((a) => a.key in odd), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('settings lists and accounts', () => {
  it('lists blocked senders and image senders and removes them one at a time', async () => {
    const { page, errors, dialog, show } = await openSettings({ settings: {
      blocked_senders: '["spam@offers.example","@junk.example","ann@friends.example"]',
      image_senders: '["news@shop.example"]',
    } });
    await show('Privacy');
    const blocked = dialog.getByRole('list', { name: 'Blocked senders' });
    assert.deepEqual(await blocked.getByRole('listitem').locator('span').allTextContents(),
      ['spam@offers.example', 'Everyone at junk.example', 'ann@friends.example']);
    await blocked.getByRole('button', { name: 'Unblock Everyone at junk.example' }).click();
    await page.waitForFunction(() => window.__fake.settings.blocked_senders === '["spam@offers.example","ann@friends.example"]');
    await blocked.getByRole('button', { name: 'Unblock spam@offers.example' }).click();
    await blocked.getByRole('button', { name: 'Unblock ann@friends.example' }).click();
    await dialog.getByText('Nobody is blocked.').waitFor();
    assert.equal((await stored(page)).blocked_senders, '[]');
    await dialog.getByRole('button', { name: 'Remove news@shop.example' }).click();
    await dialog.getByText('No senders yet.').waitFor();
    assert.equal((await stored(page)).image_senders, '[]');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows each account with its status, reorders by keyboard, and removes after asking', async () => {
    const { page, errors, dialog } = await openSettings({ settings: {}, failRemoval: true });
    const accounts = dialog.getByRole('list', { name: 'Accounts' });
    await accounts.getByText('IMAP · Syncing INBOX: 1,240 of 5,310').waitFor();
    await accounts.getByText('Google · The mail server refused the sign-in.').waitFor();
    assert.equal(await accounts.getByText('Sender checks by mx.example.org').count(), 1);
    assert.equal(await accounts.getByText('Sender checks: still learning which server makes them').count(), 1);

    const handle = dialog.getByRole('button', { name: 'Move me.too@gmail.com. Drag it, or press the up or down arrow.' });
    await handle.focus();
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => window.__fake.args.some(([c]) => c === 'reorder_accounts'));
    assert.deepEqual(await argsOf(page, 'reorder_accounts'), [{ ids: [2, 1] }]);
    await page.waitForFunction(() =>
      document.querySelector('[aria-label=Accounts] li')?.textContent.startsWith('me.too@gmail.com'));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      'Move me.too@gmail.com. Drag it, or press the up or down arrow.');
    await page.keyboard.press('ArrowUp');
    assert.equal((await argsOf(page, 'reorder_accounts')).length, 1, 'a move past the top is ignored');
    // Dragging the second account's dots onto the first row moves it back to the top.
    await dialog.getByRole('button', { name: 'Move me@example.org. Drag it, or press the up or down arrow.' })
      .dragTo(accounts.getByRole('listitem').first());
    await page.waitForFunction(() => window.__fake.args.filter(([c]) => c === 'reorder_accounts').length === 2);
    assert.deepEqual((await argsOf(page, 'reorder_accounts'))[1], { ids: [1, 2] });
    await page.waitForFunction(() =>
      document.querySelector('[aria-label=Accounts] li')?.textContent.startsWith('me@example.org'));

    // The first removal is refused: the account stays with the error; the second goes through.
    await dialog.getByRole('button', { name: 'Remove me@example.org' }).click();
    await dialog.getByText('Remove from this computer?').waitFor();
    await dialog.getByRole('button', { name: 'Keep' }).click();
    assert.equal(await dialog.getByText('Remove from this computer?').count(), 0);
    await dialog.getByRole('button', { name: 'Remove me@example.org' }).click();
    await dialog.getByRole('button', { name: 'Remove', exact: true }).click();
    await dialog.getByRole('alert').getByText('The mail database is busy. Try again.').waitFor();
    assert.equal(await accounts.getByText('me@example.org', { exact: true }).count(), 1);
    await dialog.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.waitForFunction(() => !document.querySelector('[aria-label=Accounts]')?.textContent.includes('me@example.org'));
    assert.equal(await dialog.getByRole('alert').count(), 0);
    assert.deepEqual(await argsOf(page, 'remove_account'), [{ id: 1 }, { id: 1 }]);
    assert.equal(await dialog.getByRole('button', { name: /^Move / }).count(), 0, 'one account has no handle');

    await dialog.getByLabel('Client secret').fill('  s3cret ');
    await page.waitForFunction(() => window.__fake.settings.google_client_secret === '  s3cret ');
    assert.deepEqual(errors.filter((e) => !e.includes('busy')), []);
    await page.close();
  });

  it('shows the preview refusing removal as the page alert and keeps the account', async () => {
    const { page, dialog } = await openSettings();
    await dialog.getByRole('button', { name: 'Remove maya@lindqvist-studio.se' }).click();
    await dialog.getByRole('button', { name: 'Remove', exact: true }).click();
    await dialog.getByRole('alert')
      .getByText('Removing accounts works in the desktop app. This browser preview uses sample mail.').waitFor();
    assert.equal(await dialog.getByText('maya@lindqvist-studio.se', { exact: true }).count(), 1);
    await page.close();
  });

  it('adds, edits, switches off and deletes rules, keeping the editor open on a refusal', async () => {
    const { page, errors, dialog, show } = await openSettings({ settings: {} });
    await show('Rules');
    const list = dialog.getByRole('list', { name: 'Rules' });
    await list.getByText('from "shop@" → Move to folder: Receipts').waitFor();

    await dialog.getByRole('button', { name: 'New rule' }).click();
    await dialog.getByLabel('Sender contains').fill('digest@');
    await dialog.getByRole('button', { name: 'Save rule' }).click();
    await dialog.getByRole('alert').getByText('Give the rule a name.').waitFor();
    await dialog.getByLabel('Name', { exact: true }).fill('Digests');
    await dialog.getByLabel('Then').selectOption('category');
    assert.equal(await dialog.getByLabel('Category').inputValue(), 'Blue');
    await dialog.getByLabel('Category').selectOption('Green');
    await dialog.getByRole('button', { name: 'Save rule' }).click();
    await list.getByText('from "digest@" → Set category: Green').waitFor();
    assert.equal(await dialog.getByRole('form').count(), 0);
    assert.equal(await dialog.getByRole('button', { name: 'New rule' }).count(), 1);

    await list.getByRole('button', { name: /^Digests/ }).click();
    await dialog.getByLabel('Subject contains').fill('weekly');
    await dialog.getByLabel('Then').selectOption('flag');
    await dialog.getByRole('button', { name: 'Save rule' }).click();
    await list.getByText('from "digest@" and subject "weekly" → Flag').waitFor();

    await list.getByRole('checkbox', { name: 'Enable Receipts' }).uncheck();
    await page.waitForFunction(() => window.__fake.args.some(([c, a]) => c === 'save_rule' && a.rule.name === 'Receipts' && !a.rule.enabled));
    assert.equal(await list.getByRole('checkbox', { name: 'Enable Receipts' }).isChecked(), false);
    await list.getByRole('button', { name: 'Delete Receipts' }).click();
    await page.waitForFunction(() => !document.querySelector('[aria-label=Rules]').textContent.includes('Receipts'));
    assert.equal(await list.getByRole('listitem').count(), 1);

    // Escape in a field of the editor closes the whole dialog.
    await dialog.getByRole('button', { name: 'New rule' }).click();
    await dialog.getByLabel('Name', { exact: true }).press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(errors.filter((e) => !e.includes('Give the rule a name')), []);
    await page.close();
  });
});

describe('keyboard and secrets in the account dialogs', () => {
  /** The focused element's name and the name of the dialog holding it (null outside one). */
  const focused = (page) => page.evaluate(() => {
    const e = document.activeElement;
    const box = e.closest('[role=dialog]');
    const named = box && (box.getAttribute('aria-label') ?? document.getElementById(box.getAttribute('aria-labelledby')).textContent);
    return { label: e.getAttribute('aria-label') ?? e.labels?.[0]?.textContent ?? e.textContent, dialog: named ?? null };
  });
  /** Escape closes the last dialog; the focus is back on the sidebar's button that opened the first. */
  async function escapeToOpener(page, dialog, errors) {
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(await focused(page), { label: 'Settings', dialog: null });
    assert.deepEqual(errors, []);
    await page.close();
  }

  it('keeps the focus in the add-account dialog opened from Settings, and returns it to the opener when the last dialog closes', async () => {
    const { page, errors, dialog } = await openSettings({ settings: {} });
    await dialog.getByRole('button', { name: 'Add account', exact: true }).press('Enter');
    const add = page.getByRole('dialog', { name: 'Add account' });
    await add.waitFor();
    assert.equal(await dialog.count(), 1, 'the add-account dialog lies over Settings');
    assert.deepEqual(await focused(page), { label: 'Email address', dialog: 'Add account' });
    // Typing lands in the field; a blank presses nothing in Settings under it.
    await page.keyboard.type('ann@example.org ');
    assert.equal(await add.getByLabel('Email address').inputValue(), 'ann@example.org');
    assert.equal(await add.count(), 1);
    // Its "Settings" link goes back to Settings, where the focus returns to the button that opened it.
    await add.getByRole('radio', { name: 'Google' }).click();
    await add.getByRole('button', { name: 'Advanced: sign in with Google instead' }).click();
    await add.getByRole('button', { name: 'Settings', exact: true }).press('Enter');
    await add.waitFor({ state: 'detached' });
    assert.deepEqual(await focused(page), { label: 'Add account', dialog: 'Settings' });
    await escapeToOpener(page, dialog, errors);
  });

  it('keeps the focus inside Settings after an account is removed, so Escape still closes it', async () => {
    const { page, errors, dialog } = await openSettings({ settings: {} });
    const accounts = dialog.getByRole('list', { name: 'Accounts' });
    await dialog.getByRole('button', { name: 'Remove me@example.org' }).press('Enter');
    assert.deepEqual(await focused(page), { label: 'Keep', dialog: 'Settings' });
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('[aria-label=Accounts]')?.textContent.includes('me@example.org'));
    assert.deepEqual(await argsOf(page, 'remove_account'), [{ id: 1 }]);
    // The focus moves to the account now in the removed one's place.
    await page.waitForFunction(() => document.activeElement.getAttribute('aria-label') === 'Remove me.too@gmail.com');
    assert.equal(await accounts.getByRole('listitem').count(), 1);
    await escapeToOpener(page, dialog, errors);
  });

  it('never writes a typed password into the markup, and forgets it when the dialog closes without adding', async () => {
    const { page, errors, dialog } = await openSettings({ settings: {} });
    await dialog.getByRole('button', { name: 'Add account', exact: true }).click();
    const add = page.getByRole('dialog', { name: 'Add account' });
    const SECRET = 'Tr0ub4dor-and-3';
    const inMarkup = () => page.evaluate((secret) => {
      const found = [];
      for (const e of document.querySelectorAll('*')) {
        for (const a of e.attributes) if (a.value.includes(secret)) found.push(`${e.tagName} ${a.name}`);
      }
      return found;
    }, SECRET);
    await page.keyboard.type('ann@example.org');
    for (const [kind, field] of [['IMAP', 'Password'], ['Google', 'App password']]) {
      await add.getByRole('radio', { name: kind }).click();
      await add.getByLabel(field, { exact: true }).click();
      await page.keyboard.type(SECRET);
      assert.equal(await add.getByLabel(field, { exact: true }).inputValue(), SECRET, kind);
      assert.deepEqual(await inMarkup(), [], kind);
      assert.equal(await page.evaluate((secret) => document.documentElement.outerHTML.includes(secret), SECRET), false, kind);
    }
    await add.getByRole('radio', { name: 'IMAP' }).click();
    await add.getByLabel('Password', { exact: true }).fill(SECRET);
    await add.getByRole('button', { name: 'Cancel' }).click();
    await add.waitFor({ state: 'detached' });

    // Settings was under it all along.
    await dialog.getByRole('button', { name: 'Add account', exact: true }).click();
    assert.equal(await add.getByLabel('Email address').inputValue(), 'ann@example.org', 'the rest of the form is kept');
    assert.equal(await add.getByLabel('Password', { exact: true }).inputValue(), '');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('settings accessibility', () => {
  it('has no serious or critical axe finding on any page in either theme, apart from the colour roles\' contrast', async () => {
    const contrast = new Map();
    for (const dark of [false, true]) {
      const { page, dialog, show } = await openSettings({ dark });
      await page.evaluate(axeSource);
      for (const label of PAGES) {
        await show(label);
        if (label === 'Rules') await dialog.getByRole('button', { name: 'New rule' }).click();
        const found = await page.evaluate(async () => {
          const r = await window.axe.run(document.querySelector('[role=dialog]'), { resultTypes: ['violations'] });
          return r.violations.map((v) => ({
            id: v.id, impact: v.impact,
            nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary, html: n.html.replace(/ class="[^"]*"/g, '').slice(0, 80) })),
          }));
        });
        const serious = found.filter((v) => (v.impact === 'serious' || v.impact === 'critical') && v.id !== 'color-contrast');
        assert.deepEqual(serious, [], `${label} (${dark ? 'dark' : 'light'})`);
        for (const v of found.filter((x) => x.id === 'color-contrast')) {
          for (const n of v.nodes) {
            const ratio = n.summary.match(/contrast of ([\d.]+) \(foreground color: (#\w+), background color: (#\w+)/);
            const key = `${dark ? 'dark' : 'light'} ${ratio ? `${ratio[2]} on ${ratio[3]} (${ratio[1]}:1)` : n.summary}`;
            contrast.set(key, [...(contrast.get(key) ?? []), `${label}: ${n.html}`]);
          }
        }
      }
      await page.close();
    }
    for (const [key, where] of contrast) {
      console.log(`contrast ${key}: ${where.length} element(s): ${[...new Set(where)].join('; ')}`);
    }
  });
});
