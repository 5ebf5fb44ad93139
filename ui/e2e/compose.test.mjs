// Composing in a real browser: the built bundle on 127.0.0.1, Debian's chromium,
// a stand-in bridge that records every command.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, it, launch, useBrowser } from './harness.mjs';
import { installFakeBridge } from './fakeBridge.mjs';
import { extendBridgeForCompose } from './composeBridge.mjs';

// The core's answers for a held message, as the command table's test checks them.
const held = JSON.parse(readFileSync(new URL('../tests/fixtures/held-send.json', import.meta.url), 'utf8'));
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// Monday 14 December 2026, 18:00 in Berlin; with the clock installed, the page
// stands still at 18:01 once it is up, and time moves only when a test says so.
const NOW = new Date('2026-12-14T17:00:00Z');
const PAUSED = new Date('2026-12-14T17:01:00Z');

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

/**
 * A fresh page. With `clock`, the clock stands still once the page is up and
 * the composer's code has loaded; only `page.clock.runFor` moves it then.
 */
async function open({ dark, clock = false, bridge = {}, pause = clock } = {}) {
  // The clock belongs to the whole browser context, so a test that sets it has a browser of its own.
  const own = clock ? await launch() : null;
  const page = await (own ?? browser).context.newPage();
  if (own) page.on('close', () => void own.close());
  const errors = [];
  // The test clock's script, added to every frame, is refused by the mail frames' sandbox.
  const sandboxed = /^Blocked script execution in 'about:(?:srcdoc|blank)'/;
  page.on('console', (m) => { if (m.type() === 'error' && !(clock && sandboxed.test(m.text()))) errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.route('https://**', (r) => r.abort());
  await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' });
  if (clock) await page.clock.install({ time: NOW });
  // An installation that has seen this version's notes, so no notes dialog covers the window.
  await page.addInitScript(installFakeBridge, { settings: { seen_version: '0.1.12' } });
  await page.addInitScript(extendBridgeForCompose, bridge);
  await page.goto(server.url + '/');
  await page.getByRole('option').first().waitFor();
  if (pause) {
    await page.keyboard.press('Control+n');
    await composer(page).getByRole('textbox', { name: 'Message' }).waitFor();
    await composer(page).getByRole('button', { name: 'Discard draft' }).click();
    await composer(page).waitFor({ state: 'detached' });
    await page.clock.pauseAt(PAUSED);
  }
  return { page, errors };
}

const argsOf = (page, cmd) => page.evaluate((c) => window.__fake.args.filter(([n]) => n === c).map(([, a]) => a), cmd);
const composer = (page) => page.getByRole('region', { name: 'New message' });
const body = (page) => composer(page).getByRole('textbox', { name: 'Message' });

async function newMail(page) {
  await page.keyboard.press('Control+n');
  await composer(page).waitFor();
  return composer(page);
}

async function replyToFirst(page) {
  await page.getByRole('option').first().click();
  await page.getByRole('article', { name: 'Message' }).waitFor();
  await page.keyboard.press('Control+r');
  await composer(page).waitFor();
  return composer(page);
}

describe('writing', () => {
  it('links typed and pasted addresses, and the Link button asks in its own dialog for a full http, https or mailto address', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    assert.equal(await c.getByLabel('To').evaluate((e) => e === document.activeElement), true, 'an empty To takes the focus');
    await body(page).click();
    await page.keyboard.type('see example.com and 10.0.0.1 now');
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/plain', ' or mail ann@example.org');
      document.querySelector('[aria-label=Message]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const html = () => body(page).evaluate((e) => e.innerHTML);
    await page.waitForFunction(() => document.querySelector('[aria-label=Message] a[href^="mailto:"]'));
    assert.match(await html(), /<a [^>]*href="http:\/\/example\.com"[^>]*>example\.com<\/a>/);
    assert.doesNotMatch(await html(), /href="http:\/\/10\.0\.0\.1"/);
    assert.match(await html(), /href="mailto:ann@example\.org"/);

    await page.keyboard.press('Enter');
    await page.keyboard.type('word');
    await page.keyboard.press('Shift+Home');
    // The page's own dialog asks, never the engine's prompt.
    const prompts = [];
    page.on('dialog', (d) => { prompts.push(d.message()); void d.dismiss(); });
    const link = c.getByRole('button', { name: 'Link' });
    const ask = page.getByRole('dialog', { name: 'Link address' });
    const address = ask.getByRole('textbox', { name: 'Link address' });
    await link.click();
    assert.equal(await address.inputValue(), 'https://');
    assert.equal(await address.evaluate((e) => e === document.activeElement && e.selectionEnd - e.selectionStart), 8);
    // Escape closes it without a link, and the text keeps the focus.
    await page.keyboard.press('Escape');
    await ask.waitFor({ state: 'detached' });
    assert.equal(await body(page).evaluate((e) => e.contains(document.activeElement)), true);
    assert.equal(await composer(page).count(), 1);
    await link.click();
    const refusals = [
      ['https://', 'Enter a full address, such as https://example.com.'],
      ['javascript:alert(1)', 'Enter an address that starts with https://, http:// or mailto:.'],
      ['ftp://files.example/', 'Enter an address that starts with https://, http:// or mailto:.'],
    ];
    for (const [typed, sentence] of refusals) {
      await address.fill(typed);
      await ask.getByRole('button', { name: 'Add link' }).click();
      assert.equal(await ask.getByRole('alert').textContent(), sentence, typed);
    }
    assert.equal((await html()).match(/<a /g).length, 2, 'a refused address links nothing');
    // The modifier key with Enter belongs to the dialog here: it does not send the message behind it.
    await address.press('Control+Enter');
    assert.deepEqual(await argsOf(page, 'send_message'), []);
    assert.equal(await c.getByText('Add at least one recipient.').count(), 0);
    assert.equal(await ask.count(), 1);
    await address.fill('HTTPS://a.example/');
    await address.press('Enter');
    await ask.waitFor({ state: 'detached' });
    assert.deepEqual(prompts, []);
    assert.match(await html(), /<a [^>]*href="HTTPS:\/\/a\.example\/"[^>]*>word<\/a>/);
    assert.equal((await html()).match(/<a /g).length, 3);
    assert.equal(await link.getAttribute('aria-pressed'), 'true');
    await link.click();
    assert.equal(await ask.count(), 0, 'inside a link the button removes it without asking');
    assert.equal((await html()).match(/<a /g).length, 2);

    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await c.getByRole('button', { name: 'Bold' }).click();
    assert.match(await html(), /<strong>word<\/strong>/, 'the toolbar keeps the selection');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps a pasted table readable and says when a pasted picture is left out, until the user types on', async () => {
    const { page, errors } = await open();
    await newMail(page);
    await body(page).click();
    const paste = (html) => page.evaluate((h) => {
      const data = new DataTransfer();
      data.setData('text/html', h);
      data.setData('text/plain', 'plain');
      document.querySelector('[aria-label=Message]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, html);
    const note = composer(page).getByRole('status').filter({ hasText: 'pasted picture' });
    await paste('<meta charset="utf-8"><table><tr><td>Day 1</td><td>12 km</td></tr><tr><td>Day 2</td><td><img src="https://t.example/m.png">9 km</td></tr></table>');
    await note.waitFor();
    assert.equal(await note.textContent(), 'The pasted picture was left out: the text cannot hold pictures.');
    assert.deepEqual(await body(page).evaluate((e) => [...e.querySelectorAll('p')].map((p) => p.textContent)),
      ['Day 1 | 12 km', 'Day 2 | 9 km']);
    await page.keyboard.type('!');
    await note.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('fills the pane under a short text, a click below the text puts the caret in it, and a long text scrolls whole', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    await body(page).click();
    await page.keyboard.type('Short.');
    // The text box, the box it scrolls in and the composer, as drawn.
    const boxes = () => body(page).evaluate((t) => {
      const box = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; };
      const scroller = t.parentElement;
      const last = t.lastElementChild;
      return { text: box(t), scroller: box(scroller), composer: box(t.closest('section')), pane: box(t.closest('section').parentElement),
        last: box(last), scrolls: scroller.scrollHeight > scroller.clientHeight };
    });
    const short = await boxes();
    assert.equal(short.composer.bottom, short.pane.bottom, 'the composer reaches the bottom of its pane');
    assert.equal(short.text.top, short.scroller.top);
    assert.equal(short.text.bottom, short.scroller.bottom, 'the text box fills the room under the toolbar');
    assert.ok(short.text.height > 300, `a text box of ${short.text.height} px`);
    assert.equal(short.scrolls, false);

    await c.getByLabel('Subject').click();
    await page.mouse.click(600, short.text.bottom - 20);
    assert.equal(await body(page).evaluate((e) => e === document.activeElement), true, 'a click below the text focuses it');
    await page.keyboard.type(' More.');
    assert.equal(await body(page).textContent(), 'Short. More.');

    await body(page).evaluate((e) => e.editor.commands.setContent(
      Array.from({ length: 300 }, (_, i) => `<p>Line ${i + 1}</p>`).join('')));
    const long = await boxes();
    assert.equal(long.scrolls, true);
    assert.ok(long.last.bottom <= long.text.bottom, 'the text box holds its whole text');
    assert.equal(long.scroller.bottom, short.scroller.bottom, 'a long text leaves the composer as it was');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('suggests contacts from two characters and completes the entry', async () => {
    const { page } = await open();
    const c = await newMail(page);
    const to = c.getByLabel('To');
    await to.fill('bob@example.org,a');
    await page.waitForTimeout(300);
    assert.equal(await c.getByRole('listbox').count(), 0);
    await to.pressSequentially('l');
    const list = c.getByRole('listbox', { name: 'To suggestions' });
    await list.getByRole('option', { name: /Alice Doe/ }).click();
    assert.equal(await to.inputValue(), 'bob@example.org, Alice Doe <alice@example.org>, ');
    assert.equal((await argsOf(page, 'suggest_contacts')).map((a) => a.typed).join(), 'al');
    await page.close();
  });
});

describe('suggestions', () => {
  it('hides a list offering only the address typed, and floats over Subject without moving it, so a click on it lands there', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    const to = c.getByRole('textbox', { name: 'To' });
    const subject = c.getByLabel('Subject');
    const list = c.getByRole('listbox', { name: 'To suggestions' });
    await to.fill('alice@example.or');
    await list.getByRole('option').first().waitFor();
    await to.pressSequentially('g');
    await list.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__fake.args.some(([c, a]) => c === 'suggest_contacts' && a.typed === 'alice@example.org'));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
    assert.equal(await list.count(), 0, 'the answer for the whole address shows no list either');

    // The list opens and closes while an address is typed: what lies under
    // it stays where it was, so a click aimed at it never lands elsewhere.
    const before = await subject.boundingBox();
    await to.fill('al');
    await list.getByRole('option').nth(1).waitFor();
    const [l, f] = [await list.boundingBox(), await subject.boundingBox()];
    assert.deepEqual(f, before, 'Subject stays where it was');
    assert.ok(l.y < f.y + f.height && l.y + l.height > f.y, 'the list floats over Subject');
    // A press on Subject where the user sees it, beside the list still open.
    const x = l.x + l.width + (f.x + f.width - l.x - l.width) / 2;
    assert.ok(x > l.x + l.width && x < f.x + f.width, 'part of Subject shows beside the list');
    await page.mouse.click(x, f.y + f.height / 2);
    await page.keyboard.type('Plans');
    assert.equal(await subject.inputValue(), 'Plans');
    assert.equal(await to.inputValue(), 'al');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('closes on Escape and keeps the text, leaving the next Escape to the composer, and a click on Subject then lands there', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    const to = c.getByRole('textbox', { name: 'To' });
    const subject = c.getByLabel('Subject');
    const list = c.getByRole('listbox', { name: 'To suggestions' });
    await to.pressSequentially('al');
    await list.getByRole('option').first().waitFor();
    // The composer's own Escape closes an open Send later menu: it must not come with the first.
    await page.evaluate(() => {
      window.__escapes = 0;
      window.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__escapes++; });
    });
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });
    assert.equal(await to.inputValue(), 'al');
    assert.equal(await to.evaluate((e) => e === document.activeElement), true);
    assert.equal(await page.evaluate(() => window.__escapes), 0, 'the first Escape is the list\'s alone');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__escapes), 1, 'the second is the composer\'s');
    assert.equal(await list.count(), 0);
    await subject.click();
    await page.keyboard.type('Plans');
    assert.equal(await subject.inputValue(), 'Plans');
    assert.equal(await to.inputValue(), 'al');
    // Typing on brings the list back.
    await to.click();
    await page.keyboard.type('i');
    await list.getByRole('option').first().waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('after Escape stays closed only until the text changes: a letter removed and typed again, the field retyped, a next address', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    const to = c.getByRole('textbox', { name: 'To' });
    const option = c.getByRole('listbox', { name: 'To suggestions' }).getByRole('option').first();
    const closeWithEscape = async () => {
      await option.waitFor();
      await page.keyboard.press('Escape');
      await option.waitFor({ state: 'detached' });
    };
    await to.pressSequentially('al');
    await closeWithEscape();
    // Still closed while the text is what it was dismissed at.
    await to.press('End');
    assert.equal(await option.count(), 0);
    await page.keyboard.press('Backspace');
    await page.keyboard.type('l');
    assert.equal(await to.inputValue(), 'al');
    await closeWithEscape();
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('al');
    await closeWithEscape();
    await page.keyboard.type('ice@example.org, al');
    await option.waitFor();
    assert.equal(await to.inputValue(), 'alice@example.org, al');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('lets a press made before it was drawn through to Subject, and drops one made while it showed other names', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    const to = c.getByRole('textbox', { name: 'To' });
    const subject = c.getByLabel('Subject');
    const list = c.getByRole('listbox', { name: 'To suggestions' });
    await to.pressSequentially('a');
    const madeAt = Date.now() / 1000; // before the list for "al" can be drawn
    await to.pressSequentially('l');
    const option = list.getByRole('option').first();
    await option.waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const o = await option.boundingBox();
    const f = await subject.boundingBox();
    assert.ok(o.y < f.y + f.height && o.y + o.height > f.y, 'the first name lies over Subject');
    const x = o.x + o.width / 2;
    const y = Math.max(o.y, f.y) + Math.min(o.height, f.height) / 4;
    // A click made then, reaching the page only now: the press carries the time it was made.
    const cdp = await page.context().newCDPSession(page);
    const click = async (timestamp) => {
      for (const type of ['mousePressed', 'mouseReleased']) {
        await cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1, timestamp });
      }
    };
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y, button: 'none' });
    await click(madeAt);
    await page.waitForFunction((e) => e === document.activeElement, await subject.elementHandle());
    await page.keyboard.type('Plans');
    assert.equal(await subject.inputValue(), 'Plans');
    assert.equal(await to.inputValue(), 'al', 'no name was picked');

    // Back in To, the list shows again; a press made while it offered other
    // names picks nothing, one made now picks the name under it.
    await to.click();
    await to.press('End');
    await option.waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const earlier = Date.now() / 1000;
    await page.keyboard.type('i');
    await page.waitForFunction(() => window.__fake.args.some(([c, a]) => c === 'suggest_contacts' && a.typed === 'ali'));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await click(earlier);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
    assert.equal(await to.inputValue(), 'ali');
    assert.equal(await to.evaluate((e) => e === document.activeElement), true);
    await click(Date.now() / 1000);
    await page.waitForFunction(() => document.querySelector('section[aria-label="New message"] input[aria-autocomplete]').value.includes('<'));
    assert.match(await to.inputValue(), /^Alice Doe <alice@example\.org>, $/);
    await cdp.detach();
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('saving and sending', () => {
  it('saves 1500 ms after the last change, sends with Mod+Enter without a line break, and Undo reopens the draft', async () => {
    const { page, errors } = await open({ clock: true });
    const c = await newMail(page);
    await c.getByLabel('To').fill('ann@example.org');
    await c.getByLabel('Subject').fill('Plans');
    await body(page).click();
    await page.keyboard.type('Hello Ann');
    await page.clock.runFor(1400);
    assert.equal(await c.getByRole('status').textContent(), '');
    await page.clock.runFor(200);
    await c.getByRole('status').getByText('Draft saved').waitFor();
    const saves = await argsOf(page, 'save_draft');
    assert.equal(saves.length, 1);
    assert.equal(saves[0].id, null);
    assert.deepEqual(JSON.parse(saves[0].content), {
      to: 'ann@example.org', cc: '', bcc: '', subject: 'Plans', html: '<p>Hello Ann</p>', quote: '', inReplyTo: null,
      references: null, attachments: [], isReply: false, accountId: 1,
    });

    await page.keyboard.press('Control+Enter');
    const notice = page.getByRole('status').filter({ hasText: 'Sending in' });
    await notice.waitFor();
    const [sent] = await argsOf(page, 'send_message');
    // The "Short" signature is the account's default for new mail.
    assert.equal(sent.draft.html, '<p>Hello Ann</p><br><div><p>— Maya</p></div>');
    assert.equal(sent.draft.sendAt, PAUSED.getTime() / 1000 + 1 + 10, 'the clock moved 1.6 s');
    assert.equal(sent.draft.draftId, 500, 'the saved draft it replaces');
    assert.equal(await composer(page).count(), 0);
    assert.deepEqual((await argsOf(page, 'delete_draft')).map((a) => a.id), [500]);
    await page.clock.runFor(3000);
    assert.equal(await notice.textContent().then((t) => t.includes('Sending in 7 seconds')), true);

    await notice.getByRole('button', { name: 'Undo' }).click();
    await composer(page).waitFor();
    assert.equal(await body(page).textContent(), 'Hello Ann');
    assert.equal(await composer(page).getByLabel('To').inputValue(), 'ann@example.org');
    const again = await argsOf(page, 'save_draft');
    assert.equal(again.length, 2);
    assert.equal(again[1].id, null, 'the undone message is a new local draft');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('counts down from the true time left in its very first frame, however long the page has been open', async () => {
    const { page, errors } = await open({ clock: true });
    await page.clock.runFor(60_000);
    await page.evaluate(() => {
      window.__countdowns = [];
      new MutationObserver(() => {
        for (const s of document.querySelectorAll('[role="status"]')) window.__countdowns.push(s.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const c = await newMail(page);
    await c.getByLabel('To').fill('ann@example.org');
    await page.keyboard.press('Control+Enter');
    await page.getByRole('status').filter({ hasText: 'Sending in' }).waitFor();
    const counts = (await page.evaluate(() => window.__countdowns))
      .flatMap((t) => [...t.matchAll(/Sending in (\d+)/g)].map((m) => m[1]));
    assert.ok(counts.length > 0);
    assert.deepEqual([...new Set(counts)], ['10']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('says a message may already have been delivered, keeps saying it, and opens it as a draft when asked', async () => {
    const { page, errors } = await open({ clock: true, bridge: { held } });
    // Asked at start-up; the notice that answer gave stays, and the event's replaces it.
    assert.equal((await argsOf(page, 'held_sends')).length, 1);
    const [entry] = held.heldSends;
    await page.evaluate((payload) => window.__fake.emit('send-held', payload), entry);
    const notice = page.getByRole('status').filter({ hasText: 'may already have been delivered' });
    await notice.waitFor();
    assert.equal(await notice.locator('span').first().textContent(), `"${entry.subject}": ${entry.error}`);
    await page.clock.runFor(30_000);
    assert.equal(await notice.count(), 1);
    await notice.getByRole('button', { name: 'Open as draft' }).click();
    await composer(page).waitFor();
    assert.deepEqual(await argsOf(page, 'reopen_send'), [{ id: entry.id }]);
    const content = JSON.parse(held.reopenSend.content);
    assert.equal(await composer(page).getByLabel('To').inputValue(), content.to);
    assert.equal(await composer(page).getByLabel('Subject').inputValue(), content.subject);
    assert.equal(await body(page).textContent(), 'Hello');
    await composer(page).getByRole('list', { name: 'Attachments' }).getByText('notes.txt').waitFor();
    assert.equal(await page.getByRole('status').filter({ hasText: 'may already have been delivered' }).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('names the unseen character of a refused address, and wraps a long one inside the composer', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    const to = c.getByLabel('To');
    await to.fill('bob@example.org, ann\u200d@example.org');
    await c.getByRole('button', { name: 'Send', exact: true }).click();
    await c.getByRole('alert').filter({ hasText: 'U+200D' }).waitFor();
    assert.equal(await c.getByRole('alert').textContent(),
      '"ann\u200d@example.org" is not a valid email address. It contains an invisible ZERO WIDTH JOINER (U+200D) after "ann".');
    const long = `${'x'.repeat(300)}\u2060@example.org`;
    await to.fill(long);
    await c.getByRole('button', { name: 'Send', exact: true }).click();
    await c.getByRole('alert').filter({ hasText: 'U+2060' }).waitFor();
    const [box, alert] = [await c.boundingBox(), await c.getByRole('alert').boundingBox()];
    assert.ok(alert.x >= box.x && alert.x + alert.width <= box.x + box.width, 'the refusal lies inside the composer');
    assert.deepEqual(await argsOf(page, 'send_message'), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('checks recipients and times, schedules for tomorrow at 8:00 with Cancel, and keeps the text when the core refuses', async () => {
    const { page } = await open({ clock: true, bridge: { failSend: 'The account has no outgoing server.' } });
    const c = await newMail(page);
    await c.getByRole('button', { name: 'Send', exact: true }).click();
    await c.getByRole('alert').getByText('Add at least one recipient.').waitFor();
    await c.getByRole('button', { name: 'Cc Bcc' }).click();
    await c.getByLabel('Bcc').fill('hidden@example.org');
    await body(page).click();
    await page.keyboard.type('Kept');
    await c.getByRole('button', { name: 'Send', exact: true }).click();
    await c.getByRole('alert').getByText('The account has no outgoing server.').waitFor();
    assert.equal(await c.getByRole('button', { name: 'Send', exact: true }).textContent(), ' Send');
    assert.equal(await body(page).textContent(), 'Kept');

    await c.getByLabel('Send at a chosen time').fill('2026-12-14T17:59');
    await c.getByRole('button', { name: 'Schedule' }).click();
    await c.getByRole('alert').getByText('Choose a time in the future.').waitFor();
    assert.equal((await argsOf(page, 'send_message')).length, 1);

    await c.getByRole('button', { name: 'Send later' }).click();
    await page.getByRole('menuitem', { name: 'Tomorrow at 8:00' }).click();
    const notice = page.getByRole('status').filter({ hasText: 'Scheduled for' });
    await notice.waitFor();
    assert.match(await notice.textContent(), /^"\(no subject\)": Scheduled for 15 Dec 2026, 8:00\. Quillmere must be running then\./);
    const sent = await argsOf(page, 'send_message');
    assert.equal(sent[1].draft.sendAt, new Date('2026-12-15T07:00:00Z').getTime() / 1000);
    assert.equal(sent[1].draft.bcc, 'hidden@example.org');
    // Still within reach a minute later.
    await page.clock.runFor(60_000);
    await notice.getByRole('button', { name: 'Cancel' }).click();
    await composer(page).waitFor();
    assert.equal(await body(page).textContent(), 'Kept');
    await page.close();
  });

  it('replies with the reply signature\'s picture by content id and a quote without trackers', async () => {
    const { page, errors } = await open();
    const c = await replyToFirst(page);
    assert.equal(await c.getByLabel('Signature').evaluate((e) => e.selectedOptions[0].textContent), 'Work');
    await c.getByText('The original message is included below your text.').waitFor();
    assert.equal(await c.locator('img[width="96"]').count(), 1, 'the preview shows the picture');
    assert.equal(await body(page).evaluate((e) => e === document.activeElement || e.contains(document.activeElement)), true);
    await page.keyboard.type('Friday works.');
    await c.getByRole('button', { name: 'Send', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Sending in' }).waitFor();
    const [{ draft }] = await argsOf(page, 'send_message');
    assert.equal(draft.subject, 'Re: Folder 1 message 0');
    assert.equal(draft.to, 'Sender 1-0 <s0@example.org>');
    assert.equal(draft.inReplyTo, 'm10000@example.org');
    assert.equal(draft.references, 'root@example.org m10000@example.org');
    assert.match(draft.html, /^<p>Friday works\.<\/p><br><div><table [^>]*><tr><td [^>]*><img src="cid:signature-image" width="96"/);
    assert.match(draft.html, /<br><p>On [^<]+, Sender 1-0 wrote:<\/p><blockquote style="margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea">/);
    assert.doesNotMatch(draft.html, /open\.gif|utm_source/);
    assert.match(draft.html, /href="https:\/\/shop\.example\/menu\?day=fri"/);
    assert.equal(draft.inlineImages.length, 1);
    assert.equal(draft.inlineImages[0].cid, 'signature-image');
    assert.match(draft.inlineImages[0].dataUrl, /^data:image\/png;base64,/);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** A PNG file made in the page: a flat logo, or noise that does not compress. */
async function picture(page, width, height, noisy) {
  const b64 = await page.evaluate(({ width, height, noisy }) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (noisy) {
      const img = ctx.createImageData(width, height);
      let seed = 7;
      for (let i = 0; i < img.data.length; i++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        img.data[i] = i % 4 === 3 ? 255 : seed & 255;
      }
      ctx.putImageData(img, 0, 0);
    } else {
      ctx.fillStyle = '#256ef3';
      ctx.fillRect(0, 0, width, height);
    }
    return canvas.toDataURL('image/png').split(',')[1];
  }, { width, height, noisy });
  return { name: noisy ? 'photo.png' : 'logo.png', mimeType: 'image/png', buffer: Buffer.from(b64, 'base64') };
}

// Moves the paused clock on in small steps until `done` holds. The save's
// timer is set by an effect that runs once the page has drawn the change,
// which on a loaded machine can come after a single step of the clock.
async function runClockUntil(page, done) {
  for (let i = 0; i < 300; i++) {
    if (await done()) return;
    await page.clock.runFor(100);
  }
  assert.ok(await done(), 'still not done after 30 s of the page clock');
}

async function openSignatures(opts) {
  const opened = await open({ ...opts, pause: false });
  const { page } = opened;
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Signatures', exact: true }).click();
  await dialog.getByRole('textbox', { name: 'Signature' }).waitFor();
  if (opts?.clock) await page.clock.pauseAt(PAUSED);
  return { ...opened, dialog };
}

describe('typing just before a click', () => {
  // A slow page: every key holds the main thread for 40 ms before the page's
  // own handlers run.
  const slowKeys = () => {
    window.__typed = 0;
    window.addEventListener('keydown', (e) => {
      if (e.key.length !== 1) return;
      window.__typed++;
      const end = performance.now() + 40;
      while (performance.now() < end) { /* busy */ }
    }, true);
  };

  /**
   * Types `text` and clicks the centre of `target` at once: every key and the
   * click are handed to the browser before the page has handled the first key.
   */
  async function typeThenClick(page, text, target) {
    const box = await target.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const before = await page.evaluate(() => window.__typed);
    const cdp = await page.context().newCDPSession(page);
    const sent = [];
    for (const ch of text) {
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch }));
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch }));
    }
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      sent.push(cdp.send('Input.dispatchMouseEvent', { type, x, y, button: type === 'mouseMoved' ? 'none' : 'left', clickCount: 1 }));
    }
    await Promise.all(sent);
    await cdp.detach();
    await page.waitForFunction((n) => window.__typed >= n, before + [...text].length);
  }

  it('keeps what was typed before a click on the next field, on Cc Bcc or on Send in the field it was typed in', async () => {
    const { page, errors } = await open();
    const c = await newMail(page);
    await page.evaluate(slowKeys);
    const subject = 'Timetable for the winter fair';
    const to = 'ann@partner.example, carl@partner.example';
    const text = 'Alpha bravo charlie delta echo foxtrot golf hotel.';

    await c.getByLabel('Subject').click();
    await typeThenClick(page, subject, c.getByLabel('To'));
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-autocomplete') === 'list');
    assert.equal(await c.getByLabel('Subject').inputValue(), subject);
    assert.equal(await c.getByLabel('To').inputValue(), '');

    await typeThenClick(page, to, c.getByRole('button', { name: 'Cc Bcc' }));
    await c.getByLabel('Cc', { exact: true }).waitFor();
    assert.equal(await c.getByLabel('To').inputValue(), to);
    assert.equal(await c.getByLabel('Cc', { exact: true }).inputValue(), '');

    await body(page).click();
    await typeThenClick(page, text, c.getByRole('button', { name: 'Send', exact: true }));
    await page.getByRole('status').filter({ hasText: 'Sending in' }).waitFor();
    const [sent] = await argsOf(page, 'send_message');
    assert.equal(sent.draft.to, to);
    assert.equal(sent.draft.subject, subject);
    assert.ok(sent.draft.html.startsWith(`<p>${text}</p>`), sent.draft.html);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('New mail over an open message', () => {
  it('opens a new, empty message and keeps the open one as a draft', async () => {
    const { page, errors } = await open();
    let c = await newMail(page);
    await c.getByLabel('To').fill('ann@partner.example');
    await c.getByLabel('Subject').fill('First thoughts');
    await page.getByRole('button', { name: 'New mail', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('section[aria-label="New message"] input[placeholder="name@company.com"]')?.value === '');
    c = composer(page);
    assert.equal(await c.getByLabel('Subject').inputValue(), '');
    await c.getByLabel('To').pressSequentially('dora@partner.example');
    assert.equal(await c.getByLabel('To').inputValue(), 'dora@partner.example');
    const saves = await argsOf(page, 'save_draft');
    assert.equal(saves.length, 1, 'the first message saved once, as it was left');
    assert.deepEqual(
      (({ to, subject }) => ({ to, subject }))(JSON.parse(saves[0].content)),
      { to: 'ann@partner.example', subject: 'First thoughts' },
    );
    // And again: the second is kept too.
    await page.getByRole('button', { name: 'New mail', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('section[aria-label="New message"] input[placeholder="name@company.com"]')?.value === '');
    const after = await argsOf(page, 'save_draft');
    assert.equal(after.length, 2);
    assert.equal(JSON.parse(after[1].content).to, 'dora@partner.example');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('signatures page', () => {
  it('downscales a chosen picture, saves 600 ms after the last change and sets account defaults', async () => {
    const { page, dialog, errors } = await openSignatures({ clock: true });
    // The list is ordered by name: "Short" comes before "Work".
    await dialog.getByRole('button', { name: 'Work', exact: true }).click();
    const size = async () => {
      const [last] = (await argsOf(page, 'save_signature')).slice(-1);
      return page.evaluate((src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight, src.slice(0, 15)]);
        img.src = src;
      }), last.signature.image);
    };
    await dialog.locator('input[type=file]').setInputFiles(await picture(page, 1000, 500, false));
    await dialog.getByTestId('signature-preview').locator('img[width="96"]').waitFor();
    await page.clock.runFor(550);
    assert.equal((await argsOf(page, 'save_signature')).length, 0);
    const saved = dialog.getByText('Saved', { exact: true });
    await runClockUntil(page, () => saved.isVisible());
    assert.deepEqual(await size(), [320, 160, 'data:image/png;']);

    await dialog.locator('input[type=file]').setInputFiles(await picture(page, 900, 900, true));
    await dialog.getByTestId('signature-preview').locator('img[src^="data:image/jpeg"]').waitFor();
    await runClockUntil(page, () => page.evaluate(() => window.__fake.args.filter(([c]) => c === 'save_signature').length === 2));
    assert.deepEqual(await size(), [320, 320, 'data:image/jpeg']);

    await dialog.locator('input[type=file]').setInputFiles({ name: 'x.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
    await dialog.getByRole('alert').getByText('That file could not be read as a picture.').waitFor();

    await dialog.getByRole('radio', { name: 'No picture' }).click();
    assert.equal(await dialog.getByTestId('signature-preview').count(), 0);
    await dialog.getByLabel('Name').fill('');
    await runClockUntil(page, () => dialog.getByRole('alert').getByText('Give the signature a name.').isVisible());
    await dialog.getByLabel('Name').fill('Office');
    await runClockUntil(page, () => dialog.getByText('Saved', { exact: true }).isVisible());
    assert.equal(await dialog.getByRole('alert').count(), 0);
    const [last] = (await argsOf(page, 'save_signature')).slice(-1);
    assert.equal(last.signature.layout, 'text');
    assert.match(last.signature.image, /^data:image\/jpeg/, 'the picture is kept with the layout "text"');

    const account = dialog.getByRole('group', { name: 'me@example.org' });
    await account.getByRole('checkbox', { name: 'New mail' }).check();
    await page.waitForFunction(() => window.__fake.args.some(([c]) => c === 'set_signature_defaults'));
    assert.deepEqual((await argsOf(page, 'set_signature_defaults'))[0].defaults, { accountId: 1, newId: 1, replyId: 1 });
    await dialog.getByRole('button', { name: 'Short', exact: true }).click();
    await dialog.getByRole('group', { name: 'me@example.org' }).getByText('Uses “Office” otherwise').waitFor();
    assert.deepEqual(errors.filter((e) => !e.includes('ERR_FAILED')), []);
    await page.close();
  });

  it('saves an edit when another signature is shown within 600 ms', async () => {
    const { page, dialog } = await openSignatures({ clock: true });
    await dialog.getByRole('textbox', { name: 'Signature' }).click();
    await page.keyboard.type(' Lind');
    await dialog.getByRole('button', { name: 'Work', exact: true }).click();
    await page.waitForFunction(() => window.__fake.args.some(([c]) => c === 'save_signature'));
    const [saved] = await argsOf(page, 'save_signature');
    assert.equal(saved.signature.name, 'Short');
    assert.match(saved.signature.html, /Maya Lind/);
    await page.close();
  });
});

describe('composing accessibility', () => {
  it('has no serious or critical axe finding in the composer or on the Signatures page, apart from the colour roles\' contrast', async () => {
    const contrast = new Map();
    const check = async (page, label, selector, dark) => {
      const found = await page.evaluate(async (sel) => {
        const r = await window.axe.run(document.querySelector(sel), { resultTypes: ['violations'] });
        return r.violations.map((v) => ({
          id: v.id, impact: v.impact,
          nodes: v.nodes.map((n) => ({ summary: n.failureSummary, html: n.html.replace(/ class="[^"]*"/g, '').slice(0, 80) })),
        }));
      }, selector);
      const serious = found.filter((v) => (v.impact === 'serious' || v.impact === 'critical') && v.id !== 'color-contrast');
      assert.deepEqual(serious, [], `${label} (${dark ? 'dark' : 'light'})`);
      for (const v of found.filter((x) => x.id === 'color-contrast')) {
        for (const n of v.nodes) {
          const ratio = n.summary.match(/contrast of ([\d.]+) \(foreground color: (#\w+), background color: (#\w+)/);
          const key = `${dark ? 'dark' : 'light'} ${ratio ? `${ratio[2]} on ${ratio[3]} (${ratio[1]}:1)` : n.summary}`;
          contrast.set(key, [...(contrast.get(key) ?? []), `${label}: ${n.html}`]);
        }
      }
    };
    for (const dark of [false, true]) {
      const { page } = await open({ dark });
      await page.evaluate(axeSource);
      const c = await replyToFirst(page);
      await c.getByRole('button', { name: 'Cc Bcc' }).click();
      await c.getByRole('button', { name: 'Attach' }).click();
      await c.getByRole('listitem').first().waitFor();
      await c.getByRole('textbox', { name: 'Cc', exact: true }).fill('al');
      await c.getByRole('listbox', { name: 'Cc suggestions' }).getByRole('option').nth(1).waitFor();
      await check(page, 'Composer', '[aria-label="New message"]', dark);
      await body(page).click();
      await c.getByRole('button', { name: 'Link' }).click();
      await page.getByRole('dialog', { name: 'Link address' }).waitFor();
      await check(page, 'Link address', '[role=dialog]', dark);
      await page.close();
      const { page: p2, dialog } = await openSignatures({ dark });
      await p2.evaluate(axeSource);
      await dialog.getByRole('button', { name: 'Work', exact: true }).click();
      await dialog.getByTestId('signature-preview').waitFor();
      await check(p2, 'Signatures', '[role=dialog]', dark);
      await p2.close();
    }
    for (const [key, where] of contrast) {
      console.log(`contrast ${key}: ${where.length} element(s): ${[...new Set(where)].join('; ')}`);
    }
  });
});
