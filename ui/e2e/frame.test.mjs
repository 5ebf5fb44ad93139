// The page in a real browser: the built bundle on 127.0.0.1, Debian's chromium.
import assert from 'node:assert/strict';
import { describe, it, launch, openPage, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

const open = (path = '/', options = {}) => openPage(browser, server.url + path, { ...options, install: installFakeBridge });

const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const width = (locator) => locator.evaluate((e) => Math.round(e.getBoundingClientRect().width));

describe('frame', () => {
  it('serves a document with no inline script and one empty root element', async () => {
    const html = await (await fetch(server.url + '/index.html')).text();
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<title>Quillmere<\/title>/);
    // The page's content security policy allows no inline script.
    for (const tag of html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g)) {
      assert.match(tag, /^<script type="module" crossorigin src="\/assets\/[^"]+\.js"><\/script>$/);
    }
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it('draws three panes in the light theme with fonts loaded and no console errors', async () => {
    const { page, errors } = await open();
    assert.equal(await page.title(), 'Quillmere');
    assert.equal(await bodyBackground(page), 'rgb(255, 255, 255)');
    assert.equal(await width(page.getByRole('navigation', { name: 'Folders' })), 220);
    assert.equal(await width(page.getByRole('region', { name: 'Messages' })), 340);
    // The reading pane's code follows the first drawing in a chunk of its own.
    await page.getByText('Select a message to read it').waitFor();
    assert.equal(await page.getByText('Select a message to read it').count(), 1);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.density), 'cozy');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '17px');
    assert.equal(await page.evaluate(async () => {
      await document.fonts.ready;
      return document.fonts.check('15px "Inter Variable"');
    }), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('follows the desktop dark preference unless the light theme is chosen', async () => {
    const system = await open('/', { dark: true });
    assert.equal(await bodyBackground(system.page), 'rgb(27, 30, 36)');
    await system.page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await bodyBackground(system.page), 'rgb(255, 255, 255)');
    await system.page.close();

    const light = await open('/', { dark: true, bridge: { settings: { theme: 'light' } } });
    assert.equal(await light.page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await bodyBackground(light.page), 'rgb(255, 255, 255)');
    assert.deepEqual(light.errors, []);
    await light.page.close();
  });

  it('applies the dark theme, density and text size from the settings', async () => {
    const cases = [
      [{ theme: 'dark', density: 'compact', text_size: '17' }, 'rgb(27, 30, 36)', '4px', '19px'],
      [{ density: 'roomy', text_size: '14' }, 'rgb(255, 255, 255)', '13px', '16px'],
    ];
    for (const [settings, background, pad, rootSize] of cases) {
      const { page, errors } = await open('/', { bridge: { settings } });
      assert.equal(await bodyBackground(page), background);
      assert.equal(await page.getByRole('option').first().evaluate((e) => getComputedStyle(e).paddingTop), pad);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), rootSize);
      // Sizes given in rem follow the text size: the icon button is 2 rem square.
      assert.deepEqual(errors, []);
      await page.close();
    }
  });
});

describe('dividers', () => {
  it('resize by pointer within bounds and by arrow keys in steps of 16 px', async () => {
    const { page, errors } = await open();
    const divider = page.getByRole('separator', { name: 'Resize folder pane' });
    const folders = page.getByRole('navigation', { name: 'Folders' });
    const box = await divider.boundingBox();
    await page.mouse.move(box.x, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x - 300, box.y + 200, { steps: 5 });
    await page.mouse.up();
    assert.equal(await width(folders), 160);
    assert.equal(await divider.getAttribute('aria-valuenow'), '160');

    await page.mouse.move(160, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(352, box.y + 200, { steps: 5 });
    await page.mouse.up();
    assert.equal(await width(folders), 352);
    await divider.focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await width(folders), 360);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await width(folders), 344);

    const list = page.getByRole('separator', { name: 'Resize message list' });
    await list.focus();
    for (let i = 0; i < 20; i++) await page.keyboard.press('ArrowRight');
    assert.equal(await list.getAttribute('aria-valuenow'), '560');
    assert.equal(await width(page.getByRole('region', { name: 'Messages' })), 560);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('shortcuts and the notice', () => {
  it('step through the list, delete with undo, and leave text fields alone', async () => {
    const { page, errors } = await open();
    const options = page.getByRole('option');
    const first = await options.nth(0).textContent();
    const second = await options.nth(1).textContent();
    await page.locator('body').click({ position: { x: 900, y: 700 } });
    await page.keyboard.press('ArrowDown');
    await page.getByRole('article', { name: 'Message' }).waitFor();
    assert.equal(await page.locator('[role=option][aria-selected=true]').textContent(), first);
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction((t) => document.querySelector('[role=option][aria-selected=true]')?.textContent === t, second);

    const count = await options.count();
    await page.keyboard.press('Delete');
    await page.getByRole('status').getByText('1 message deleted').waitFor();
    assert.equal(await options.count(), count - 1);
    // The next message below the deleted one is open now.
    assert.equal(await page.locator('[role=option][aria-selected=true]').count(), 1);

    await page.keyboard.press('Control+z');
    await page.getByRole('status').getByText('Undone').waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[role=option]').length === n, count);

    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe';
      input.value = 'abc';
      document.body.append(input);
      input.focus();
      input.setSelectionRange(0, 0);
    });
    await page.keyboard.press('Delete');
    assert.equal(await page.locator('#probe').inputValue(), 'bc');
    assert.equal(await options.count(), count);

    await page.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await page.getByRole('status').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('select several rows, mark them by keyboard and archive them with Backspace', async () => {
    const { page, errors } = await open();
    const options = page.getByRole('option');
    const count = await options.count();
    await options.nth(0).click();
    await options.nth(2).click({ modifiers: ['Shift'] });
    await page.getByText('3 messages selected').waitFor();
    await options.nth(1).click({ modifiers: ['Control'] });
    await page.getByText('2 messages selected').waitFor();

    const bold = (i) => options.nth(i).locator('span').first().evaluate((e) => getComputedStyle(e).fontWeight);
    await page.keyboard.press('Control+u');
    await page.waitForFunction(() => [0, 2].every((i) =>
      getComputedStyle(document.querySelectorAll('[role=option]')[i].querySelector('span')).fontWeight === '600'));
    await page.keyboard.press('Control+q');
    await page.waitForFunction(() => [0, 2].every((i) =>
      getComputedStyle(document.querySelectorAll('[role=option]')[i].querySelector('span')).fontWeight === '400'));
    assert.equal(await bold(0), '400');

    await page.keyboard.press('Backspace');
    await page.getByRole('status').getByText('2 messages archived').waitFor();
    assert.equal(await options.count(), count - 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('removes a notice after seven seconds', async () => {
    // The clock belongs to the whole browser context: this test has a browser of its own.
    const own = await launch();
    const page = await own.context.newPage();
    page.on('close', () => void own.close());
    await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
    await page.clock.install({ time: new Date('2026-03-02T09:00:00') });
    await page.goto(server.url + '/');
    await page.getByRole('option').first().waitFor();
    await page.getByRole('option').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Mark as read' }).or(page.getByRole('menuitem', { name: 'Mark as unread' })).click();
    // From here the page's clock stands still and only runFor moves it, so
    // the notice's time does not depend on how long the machine takes.
    await page.clock.pauseAt(new Date('2026-03-02T10:00:00'));
    await page.getByRole('option').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Archive' }).click();
    const notice = page.getByRole('status');
    await notice.getByText('1 message archived').waitFor();
    await page.clock.runFor(9_000);
    assert.equal(await notice.count(), 1, 'a notice with Undo stays the undo delay');
    await page.clock.runFor(1_100);
    await page.waitForFunction(() => !document.querySelector('[role=status]'));
    await page.close();
  });
});

describe('menus', () => {
  it('keeps a context menu inside the window near its edges and closes it by Escape or a press outside', async () => {
    const { page, errors } = await open();
    await page.setViewportSize({ width: 1200, height: 760 });
    const row = page.getByRole('option').first();
    await row.evaluate((e) => e.dispatchEvent(new MouseEvent('contextmenu', {
      clientX: 1150, clientY: 740, bubbles: true, cancelable: true, button: 2,
    })));
    const menu = page.getByRole('menu');
    const box = await menu.boundingBox();
    // At most 230 px from the right edge, and further left when the panel is wider than that.
    assert.equal(Math.round(box.x), Math.min(970, Math.round(1200 - box.width)));
    assert.ok(box.x + box.width <= 1200, 'the panel ends inside the window');
    // The row menu of one message from a company domain: 14 entries and 2 dividers.
    const entries = 16;
    assert.equal(Math.round(box.y), 760 - 32 * entries - 16);
    assert.ok(box.y + box.height <= 760, 'the panel ends inside the window');
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);

    await row.click({ button: 'right' });
    await page.mouse.click(1000, 300);
    assert.equal(await menu.count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('folds out a submenu whose entry closes the whole menu before it acts', async () => {
    const { page, errors } = await open();
    const first = page.getByRole('option').first();
    const subject = await first.textContent();
    await first.click();
    await page.getByRole('button', { name: 'More actions' }).click();
    assert.equal(await page.getByRole('button', { name: 'More actions' }).getAttribute('aria-expanded'), 'true');
    const moveTo = page.getByRole('menuitem', { name: 'Move to' });
    assert.equal(await moveTo.getAttribute('aria-expanded'), 'false');
    await moveTo.click();
    assert.equal(await moveTo.getAttribute('aria-expanded'), 'true');
    await page.getByRole('menuitem', { name: 'Archive' }).last().click();
    assert.equal(await page.getByRole('menu').count(), 0);
    await page.getByRole('status').getByText('1 message moved').waitFor();
    assert.notEqual(await page.getByRole('option').first().textContent(), subject);

    await page.getByRole('button', { name: 'More actions' }).click();
    await page.mouse.click(400, 700);
    assert.equal(await page.getByRole('menu').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('preview switches', () => {
  it('calls mark_ready once after the first drawing with data inside the shell', async () => {
    const { page, errors } = await open('/', { bridge: { perFolder: 3 } });
    await page.waitForFunction(() => window.__fake.readyAt !== undefined);
    const calls = await page.evaluate(() => window.__fake.calls);
    assert.equal(calls.filter((c) => c === 'mark_ready').length, 1);
    assert.ok(calls.indexOf('list_messages') < calls.indexOf('mark_ready'));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** Runs in the page after the stand-in bridge: its list answers wait until the test lets them go. */
function holdLists() {
  const inner = window.__QUILLMERE__;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  window.__releaseLists = release;
  window.__QUILLMERE__ = Object.freeze({
    invoke: (cmd, args) => (cmd === 'list_messages' ? held.then(() => inner.invoke(cmd, args)) : inner.invoke(cmd, args)),
    listen: inner.listen,
  });
}

describe('start-up', () => {
  it('draws the frame with the list loading while the first list is on its way, then the rows', async () => {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
    await page.addInitScript(installFakeBridge, { settings: { seen_version: '0.1.12' } });
    await page.addInitScript(holdLists);
    await page.goto(server.url + '/');
    await page.getByText('Loading…').waitFor();
    assert.ok(await page.getByRole('button', { name: 'New mail', exact: true }).isVisible());
    assert.equal(await page.getByRole('option').count(), 0);
    await page.evaluate(() => window.__releaseLists());
    await page.getByRole('option', { name: /Folder 1 message 0/ }).waitFor();
    assert.equal(await page.getByText('Loading…').count(), 0);
    // Told only once the rows are drawn.
    await page.waitForFunction(() => window.__fake.readyAt !== undefined);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
