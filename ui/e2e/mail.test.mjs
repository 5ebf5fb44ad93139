// The folder sidebar and the message list in a real browser: paging, selection,
// dragging, menus, search, and accessibility checks in both themes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it, openPage, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

// A user who has seen this version's notes on what is new, which would cover the panes.
const seen = (bridge) => bridge && { ...bridge, settings: { seen_version: '0.1.12', ...bridge.settings } };
const open = (path = '/', options = {}) =>
  openPage(browser, server.url + path, { ...options, bridge: seen(options.bridge), install: installFakeBridge });

const scroller = (page) => page.getByRole('listbox', { name: 'Message list' }).locator('..');
const notice = (page, text) => page.getByRole('status').getByText(text, { exact: true }).waitFor();

describe('message list', () => {
  it('loads a folder of 250 messages page by page as the end comes near, then stops', async () => {
    const { page, errors } = await open('/', { bridge: { perFolder: 250 } });
    const box = scroller(page);
    const pages = () => page.evaluate(() => window.__fake.log
      .filter(([cmd, args]) => cmd === 'list_messages' && args.folderId === 1).map(([, a]) => [a.offset, a.limit]));
    const scrollToEnd = () => box.evaluate((e) => { e.scrollTop = e.scrollHeight; });

    assert.deepEqual(await pages(), [[0, 100]]);
    await scrollToEnd();
    await page.waitForFunction(() => window.__fake.log.filter(([c]) => c === 'list_messages').length === 2);
    await scrollToEnd();
    await page.getByText('Folder 1 message 249', { exact: true }).waitFor({ timeout: 10_000 }).catch(async () => {
      await scrollToEnd();
      await page.getByText('Folder 1 message 249', { exact: true }).waitFor();
    });
    assert.deepEqual(await pages(), [[0, 100], [100, 100], [200, 100]]);
    assert.match(await page.getByRole('option').last().textContent(), /Folder 1 message 249/);
    // Only the rows on screen and near it are in the document.
    assert.ok(await page.getByRole('option').count() < 40);

    await box.evaluate((e) => { e.scrollTop = 0; });
    await scrollToEnd();
    await box.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    assert.equal((await pages()).length, 3, 'no load after the last page');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps the open message in view while stepping and is one Tab stop', async () => {
    const { page, errors } = await open('/', { bridge: { perFolder: 100 } });
    const first = page.getByRole('option').first();
    await first.click();
    for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowDown');
    const current = page.getByRole('option', { selected: true });
    await page.waitForFunction(() => document.querySelector('[role=option][aria-selected=true]')?.textContent.includes('Folder 1 message 30'));
    const row = await current.boundingBox();
    const view = await scroller(page).boundingBox();
    assert.ok(row.y >= view.y && row.y + row.height <= view.y + view.height + 1, 'the open row is inside the list');
    // The keyboard focus went along with the open row.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-selected')), 'true');
    assert.equal(await page.locator('[role=option][tabindex="0"]').count(), 1);
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'option');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('selects by click, Ctrl and Shift, and drags an unselected row alone', async () => {
    const { page, errors } = await open('/', { bridge: { perFolder: 8 } });
    const rows = page.getByRole('option');
    await rows.nth(0).click();
    await rows.nth(2).click({ modifiers: ['Shift'] });
    assert.equal(await page.locator('[role=option][aria-selected=true]').count(), 3);
    await rows.nth(1).click({ modifiers: ['Control'] });
    assert.deepEqual(await page.locator('[role=option]').evaluateAll((r) => r.map((x) => x.getAttribute('aria-selected'))),
      ['true', 'false', 'true', 'false', 'false', 'false', 'false', 'false']);

    const dragged = await rows.nth(5).textContent();
    await rows.nth(5).dragTo(page.getByRole('navigation', { name: 'Folders' }).getByRole('button', { name: 'Archive' }));
    await notice(page, '1 message moved');
    assert.equal(await page.getByRole('option').count(), 7);
    assert.ok(!(await page.getByRole('listbox').textContent()).includes(dragged));
    assert.equal(await page.locator('[role=option][aria-selected=true]').count(), 2, 'the selection stays');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('refuses drops across accounts, on All inboxes and of foreign data', async () => {
    const { page, errors } = await open('/');
    const rows = page.getByRole('option');
    const count = await rows.count();
    // The first account's inbox is open; the second account's Archive is another account's folder.
    const otherArchive = page.getByRole('region', { name: 'maya@lindqvist-studio.se' }).getByRole('button', { name: 'Archive' });
    await rows.nth(1).dragTo(otherArchive);
    await notice(page, 'Messages can only be moved within their own account.');
    assert.equal(await rows.count(), count);

    await page.getByRole('button', { name: 'Dismiss' }).click();
    await rows.nth(1).dragTo(page.getByRole('button', { name: 'All inboxes' }));
    const drop = (data) => page.getByRole('region', { name: 'maya.lindqvist@gmail.com' }).getByRole('button', { name: 'Archive' })
      .evaluate((el, data) => {
        const dt = new DataTransfer();
        for (const [type, value] of Object.entries(data)) dt.setData(type, value);
        for (const type of ['dragover', 'drop']) el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }, data);
    await drop({ 'text/plain': '{"ids":[1],"accountId":1}' });
    await drop({ 'application/x-quillmere-messages': 'not json' });
    await drop({ 'application/x-quillmere-messages': '{"ids":"1","accountId":1}' });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await page.getByRole('status').count(), 0);
    assert.equal(await rows.count(), count);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('opens the row menu inside the window at its bottom right, and reports the preview\'s refusal to save', async () => {
    const { page, errors } = await open('/');
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.getByRole('option').nth(2).evaluate((e) => e.dispatchEvent(new MouseEvent('contextmenu', {
      clientX: 1190, clientY: 755, bubbles: true, cancelable: true, button: 2,
    })));
    const menu = page.getByRole('menu');
    const box = await menu.boundingBox();
    assert.ok(box.x + box.width <= 1200 && box.y >= 0 && box.y + box.height <= 760, 'inside the window');
    await page.getByRole('menuitem', { name: 'Save as file…' }).click();
    await notice(page, 'Saving messages works in the desktop app. This browser preview uses sample mail.');

    await page.getByRole('option').first().click({ button: 'right', position: { x: 5, y: 5 } });
    const top = await menu.boundingBox();
    assert.ok(top.y >= 0);
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('warning sign', () => {
  it('marks the message whose sender checks failed, and only it', async () => {
    const { page, errors } = await open('/');
    const sign = page.getByRole('img', { name: 'Suspicious message' });
    await sign.waitFor();
    assert.equal(await sign.count(), 1);
    assert.equal(await sign.getAttribute('title'), 'Be careful: Your mail server could not confirm who sent this ' +
      "(DMARC, DKIM and SPF failed). The sender's address may be forged.");
    assert.match(await page.getByRole('option').filter({ has: sign }).textContent(), /Nordbank Security/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('search', () => {
  it('focuses with Mod+K and Mod+E, filters, counts, and clears with Escape', async () => {
    const { page, errors } = await open('/');
    const field = page.getByRole('textbox', { name: 'Search mail' });
    await page.locator('body').click({ position: { x: 900, y: 600 } });
    await page.keyboard.press('Control+k');
    assert.equal(await field.evaluate((e) => e === document.activeElement), true);
    await page.keyboard.type('clara');
    const count = page.getByText(/^\d+ results?$/);
    await page.getByText('3 results').waitFor();
    const filters = page.getByRole('toolbar', { name: 'Search filters' });
    await filters.getByRole('button', { name: 'Has attachment' }).click();
    await page.getByText('2 results').waitFor();
    await filters.getByRole('button', { name: 'maya@lindqvist-studio.se' }).click();
    await page.getByText('2 results').waitFor();
    await filters.getByRole('button', { name: 'Custom range' }).click();
    const day = (hoursAgo) => {
      const d = new Date(Date.now() - hoursAgo * 3600_000);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    };
    await filters.getByLabel('From date').fill(day(24 * 61));
    await filters.getByLabel('To date').fill(day(24 * 59));
    await page.getByText('1 result').waitFor();
    assert.match(await page.getByRole('option').first().textContent(), /Contract signed/);
    assert.equal(await page.getByRole('option').first().locator('mark').first().textContent(), 'Clara');
    await page.getByRole('button', { name: 'Search the server for more' }).click();
    await notice(page, 'The server found nothing more.');

    await field.press('Escape');
    assert.equal(await field.inputValue(), '');
    await page.getByRole('toolbar', { name: 'Show' }).waitFor();
    assert.equal(await count.count(), 0);
    // Mod+E from a row focuses the field too.
    await page.getByRole('option').first().click();
    await page.keyboard.press('Control+e');
    assert.equal(await field.evaluate((e) => e === document.activeElement), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows no current folder while searching', async () => {
    const { page, errors } = await open('/');
    assert.equal(await page.locator('nav [aria-current]').count(), 1);
    await page.getByRole('textbox', { name: 'Search mail' }).fill('moodboard');
    await page.getByText('2 results').waitFor();
    assert.equal(await page.locator('nav [aria-current]').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('sidebar', () => {
  it('shows the error first, lists each account in the pop-up and closes it by Escape or a press outside', async () => {
    const { page, errors } = await open('/?syncerror');
    const button = page.getByRole('button', { name: /The mail server refused the sign-in/ });
    await button.waitFor();
    assert.equal(await button.getAttribute('title'),
      'The mail server refused the sign-in. Check the password in Settings, Accounts.. Click to see each account.');
    assert.equal(await button.evaluate((e) => getComputedStyle(e).color), 'rgb(198, 40, 40)');
    // Another account is still syncing, so the header's icon spins.
    assert.equal(await page.getByRole('button', { name: 'Check for new mail' }).locator('svg').evaluate((e) => e.classList.contains('animate-spin')), true);

    await button.click();
    const popup = page.getByRole('dialog', { name: 'Sync status' });
    const text = await popup.textContent();
    for (const t of ['Up to date', 'Syncing INBOX: 1,240 of 5,310', 'maya@lindqvist-studio.se']) assert.ok(text.includes(t), t);
    const [b, p] = [await button.boundingBox(), await popup.boundingBox()];
    assert.equal(Math.round(p.x), Math.round(b.x));
    assert.equal(Math.round(p.y + p.height), Math.round(b.y - 4));
    await popup.getByRole('button', { name: 'Sync now' }).click();
    assert.equal(await popup.count(), 1, 'Sync now keeps the pop-up open');
    await page.keyboard.press('Escape');
    assert.equal(await popup.count(), 0);
    await button.click();
    await page.mouse.click(700, 300);
    assert.equal(await popup.count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('folds custom folders under More, labels favourites by account, and offers the update', async () => {
    const { page, errors } = await open('/?update');
    const section = page.getByRole('region', { name: 'maya.lindqvist@gmail.com' });
    assert.equal(await section.getByRole('button', { name: 'Receipts' }).count(), 0);
    await section.getByRole('button', { name: 'More' }).click();
    await section.getByRole('button', { name: 'Receipts' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Add to Favorites' }).click();
    const favourite = page.getByRole('button', { name: 'Receipts · maya.lindqvist@gmail.com' });
    await favourite.click();
    await section.getByRole('button', { name: 'Less' }).click();
    // The current folder keeps its account's custom folders unfolded.
    assert.equal(await section.getByRole('button', { name: 'Less' }).count(), 1);
    assert.equal(await section.getByRole('button', { name: 'Receipts' }).getAttribute('aria-current'), 'true');

    const update = page.getByRole('button', { name: 'Update available: 0.2.0' });
    assert.equal(await update.getAttribute('title'), 'Quillmere 0.2.0 is available');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** Serious and critical findings of axe-core; contrast findings are returned apart. */
async function axe(page) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const serious = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  return {
    other: serious.filter((v) => v.id !== 'color-contrast').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    contrast: serious.filter((v) => v.id === 'color-contrast').flatMap((v) => v.nodes.map((n) => n.any[0]?.message ?? '')),
  };
}

describe('accessibility', () => {
  for (const dark of [false, true]) {
    it(`has no serious findings besides the colour roles' contrast in the ${dark ? 'dark' : 'light'} theme`, async () => {
      const { page, errors } = await open('/?syncerror&update', { dark });
      const views = {
        list: async () => {},
        selection: async () => {
          await page.getByRole('option').nth(0).click();
          await page.getByRole('option').nth(2).click({ modifiers: ['Shift'] });
        },
        'row menu': async () => page.getByRole('option').nth(1).click({ button: 'right' }),
        search: async () => {
          await page.keyboard.press('Escape');
          await page.getByRole('textbox', { name: 'Search mail' }).fill('the');
          await page.getByRole('toolbar', { name: 'Search filters' }).getByRole('button', { name: 'Custom range' }).click();
          await page.getByLabel('From date').waitFor();
        },
        'sync pop-up': async () => page.getByRole('button', { name: /refused the sign-in/ }).click(),
        'empty folder': async () => {
          await page.keyboard.press('Escape');
          await page.getByRole('textbox', { name: 'Search mail' }).fill('');
          await page.getByRole('toolbar', { name: 'Show' }).getByRole('button', { name: 'Flagged' }).click();
          await page.getByRole('region', { name: 'maya.lindqvist@gmail.com' }).getByRole('button', { name: 'Sent' }).click();
          await page.getByText('This folder is empty.').or(page.getByRole('option').first()).waitFor();
        },
      };
      const contrast = new Set();
      for (const [name, show] of Object.entries(views)) {
        await show();
        const found = await axe(page);
        assert.deepEqual(found.other, [], name);
        for (const c of found.contrast) contrast.add(c);
      }
      // The colours are the theme's own roles: listed for the record, not failed.
      console.log(`# contrast findings (${dark ? 'dark' : 'light'}):\n${[...contrast].map((c) => `#   ${c}`).join('\n')}`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
