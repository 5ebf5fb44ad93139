// Opening messages in the reading pane: a large newsletter from the arrival
// of its detail to the frame drawn at its height, the display scrub's growth
// with the size of the mail, the next message after the list's prefetch, and
// the brand marks kept out of the main bundle.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { installReadingBridge } from '../e2e/readingBridge.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * A newsletter as marketing mail is written: nested layout tables with long
 * inline styles, `links` links through a click-tracking address with
 * campaign parameters, a picture per item, about `bytes` long.
 */
export function newsletter(links, bytes) {
  const upn = 'u001.' + 'AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_'.repeat(16);
  const cellStyle = 'padding:12px 16px 12px 16px;font-family:Helvetica,Arial,sans-serif;font-size:14px;line-height:20px;color:#333333;mso-line-height-rule:exactly;';
  const tableStyle = 'border-collapse:collapse;mso-table-lspace:0pt;mso-table-rspace:0pt;background-color:#ffffff;';
  const item = (i) => `<table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0" style="${tableStyle}"><tr>`
    + `<td align="left" valign="top" style="${cellStyle}">`
    + `<a href="https://click.mail.example.com/ls/click?upn=${upn}${i}&amp;utm_source=weekly&amp;utm_medium=email&amp;utm_campaign=picks&amp;id=${i}" style="color:#1a64b0;text-decoration:underline;font-weight:bold;">Item ${i}: this week's pick</a>`
    + `<br><span style="font-size:13px;color:#666666;">A short description of item ${i}, with its price and a line about delivery.</span></td>`
    + `<td width="120" valign="top" style="${cellStyle}"><img src="https://img.mail.example.com/items/${i}.jpg" width="120" height="80" alt="" style="display:block;border:0;outline:none;text-decoration:none;"></td></tr></table>`;
  const spacer = `<table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0" style="${tableStyle}"><tr><td height="8" style="font-size:8px;line-height:8px;mso-line-height-rule:exactly;">&nbsp;</td></tr></table>`;
  const parts = [];
  for (let i = 0; i < links; i++) parts.push(item(i));
  let size = parts.reduce((n, p) => n + p.length, 0);
  for (let i = 0; size < bytes; i = (i + 1) % parts.length) {
    parts[i] += spacer;
    size += spacer.length;
  }
  return `<table role="presentation" width="100%" style="${tableStyle}"><tr><td align="center"><table width="600" style="${tableStyle}"><tr><td>${parts.join('')}</td></tr></table></td></tr></table>`;
}

/** Waits in the page until the frame shows the message at its full height, and answers that moment. */
function drawnAt() {
  return new Promise((resolve) => {
    const check = () => {
      const f = document.querySelector('iframe[title="Message"]');
      const d = f?.contentDocument;
      if (f && d && d.location.href === 'about:srcdoc' && d.readyState !== 'loading' && d.body?.childElementCount) {
        const want = Math.ceil(d.documentElement.getBoundingClientRect().height);
        if (want > 120 && f.style.height === `${want}px`) {
          resolve(performance.now());
          return;
        }
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

async function openPage(browser, url, bridge) {
  const page = await browser.context.newPage();
  await page.addInitScript(installReadingBridge, bridge);
  await page.goto(url);
  await page.waitForFunction(() => window.__fake.readyAt !== undefined);
  return page;
}

/** The same document in a bare sandboxed frame of the same width, without the page: what the browser costs alone. */
function bareFrame(html) {
  return new Promise((resolve) => {
    const pane = document.querySelector('iframe[title="Message"]')?.getBoundingClientRect().width ?? 600;
    const start = performance.now();
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-same-origin');
    f.style.cssText = `position:fixed;left:0;top:0;width:${pane}px;opacity:0`;
    f.srcdoc = `<!doctype html><html><body style="margin:0;font:15px/1.6 sans-serif">${html}</body></html>`;
    document.body.append(f);
    const check = () => {
      const d = f.contentDocument;
      if (d && d.location.href === 'about:srcdoc' && d.readyState !== 'loading' && d.body?.childElementCount) {
        f.style.height = `${Math.ceil(d.documentElement.getBoundingClientRect().height)}px`;
        requestAnimationFrame(() => {
          resolve(performance.now() - start);
          f.remove();
        });
        return;
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

/**
 * Waits until the page has been idle for a while: a reader spends at least
 * that long over a message before opening the next.
 */
function settled() {
  return new Promise((resolve) => {
    let quiet = 0;
    const started = performance.now();
    const check = (deadline) => {
      quiet = deadline.didTimeout || deadline.timeRemaining() < 40 ? 0 : quiet + 1;
      if (quiet >= 6 || performance.now() - started > 20_000) resolve();
      else requestIdleCallback(check, { timeout: 1000 });
    };
    setTimeout(() => requestIdleCallback(check, { timeout: 1000 }), 500);
  });
}

/** Opens the row of `subject` and answers the times from the click to the frame's first drawing and to the whole message at its height. */
function openRow({ subject, id, draw, last }) {
  return (async () => {
    const row = [...document.querySelectorAll('[role=option]')].find((r) => r.textContent.includes(subject));
    const drawn = new Function(`return (${draw})()`)();
    const clicked = performance.now();
    row.click();
    const at = await drawn;
    // The frame may take the rest of a long message after its first drawing.
    const all = await new Promise((resolve) => {
      const check = () => {
        const f = document.querySelector('iframe[title="Message"]');
        const d = f.contentDocument;
        if (d.body.textContent.includes(last) && f.style.height === `${Math.ceil(d.documentElement.getBoundingClientRect().height)}px`) {
          resolve(performance.now());
          return;
        }
        requestAnimationFrame(check);
      };
      check();
    });
    return [at - window.__fake.detailAt[id], at - clicked, all - clicked];
  })();
}

async function openAll(page, order) {
  const open = [];
  const fromClick = [];
  const whole = [];
  for (const i of order) {
    await page.evaluate((s) => new Function(`return (${s})`)()(), settled.toString());
    const t = await page.evaluate(({ f, args }) => new Function(`return (${f})`)()(args),
      { f: openRow.toString(), args: { subject: `Newsletter ${i}`, id: i + 1, draw: drawnAt.toString(), last: 'Item 499:' } });
    open.push(t[0]);
    fromClick.push(t[1]);
    whole.push(t[2]);
  }
  return { open, fromClick, whole };
}

async function largeMessage(browser, url) {
  const oneMb = newsletter(500, 1_000_000);
  const tenMb = newsletter(5000, 10_000_000);
  const messages = [];
  for (let i = 0; i < 5; i++) messages.push({ subject: `Newsletter ${i}`, html: oneMb });
  messages.push({ subject: 'Large newsletter', html: tenMb });
  const page = await openPage(browser, url, { messages });
  // Read in the list's order, each message opened after the one before has
  // been read for a while.
  const { open, fromClick, whole } = await openAll(page, [0, 1, 2, 3, 4]);
  const bare = [];
  for (let i = 0; i < 5; i++) bare.push(await page.evaluate(({ html, f }) => new Function(`return (${f})`)()(html), { html: oneMb, f: bareFrame.toString() }));
  // The scrub alone, taking turns between the large newsletter and a small one,
  // five times each, each once the page has settled: a median of five holds
  // against a busy machine.
  for (let round = 0; round < 5; round++) {
    for (const subject of ['Large newsletter', `Newsletter ${round}`]) {
      await page.evaluate((f) => new Function(`return (${f})`)()(), settled.toString());
      const before = await page.evaluate(() => performance.getEntriesByName('scrub').length);
      await page.getByRole('option').filter({ hasText: subject }).click();
      await page.waitForFunction((n) => performance.getEntriesByName('scrub').length > n, before, { timeout: 120_000 });
    }
  }
  const scrubs = await page.evaluate(() => performance.getEntriesByName('scrub').map((e) => [e.detail, e.duration]));
  await page.close();
  const small = median(scrubs.filter(([n]) => n < 5_000_000).map(([, d]) => d));
  const large = median(scrubs.filter(([n]) => n >= 5_000_000).map(([, d]) => d));
  return { open, fromClick, whole, bare, small, large };
}

/**
 * Opening every other message of the list: the message opened was not the
 * next one, so it was not laid out ahead (its body was scrubbed ahead).
 */
async function skipping(browser, url) {
  const oneMb = newsletter(500, 1_000_000);
  const messages = Array.from({ length: 11 }, (_, i) => ({ subject: `Newsletter ${i}`, html: oneMb }));
  const page = await openPage(browser, url, { messages });
  const { whole } = await openAll(page, [0, 2, 4, 6, 8, 10]);
  await page.close();
  return whole.slice(1);
}

async function nextMessage(browser, url) {
  const body = newsletter(40, 20_000);
  const messages = Array.from({ length: 12 }, (_, i) => ({ subject: `Daily note ${i}`, html: body }));
  const page = await openPage(browser, url, { messages });
  const times = [];
  await page.getByRole('option').first().click();
  await page.getByRole('heading', { name: 'Daily note 0' }).waitFor();
  for (let i = 1; i < 10; i++) {
    // The list fetches the next messages ahead once one is open.
    await page.waitForFunction((id) => window.__fake.detailAt[id] !== undefined, i + 1);
    await page.waitForTimeout(50);
    times.push(await page.evaluate(async ({ subject, draw }) => {
      const drawn = new Function(`return (${draw})()`)();
      const start = performance.now();
      document.querySelector('[role=option][aria-selected=true]').focus();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
      let at = await drawn;
      while (document.querySelector('h1')?.textContent !== subject) at = await new Function(`return (${draw})()`)();
      return at - start;
    }, { subject: `Daily note ${i}`, draw: drawnAt.toString() }));
  }
  await page.close();
  return times;
}

function brandChunk(ui) {
  const html = readFileSync(join(ui, 'dist', 'index.html'), 'utf8');
  const main = [...html.matchAll(/src="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const mark = 'M12 .297c-6.63 0-12 5.373-12 12'; // the start of one brand's mark
  const inMain = main.some((f) => readFileSync(join(ui, 'dist', f), 'utf8').includes(mark));
  const chunk = readdirSync(join(ui, 'dist', 'assets')).find((f) => f.startsWith('brandData-') && f.endsWith('.js'));
  return { separate: !inMain && !!chunk && readFileSync(join(ui, 'dist', 'assets', chunk), 'utf8').includes(mark), chunk };
}

export async function readingBench(browser, url, ui, target) {
  const { open, fromClick, whole, bare, small, large } = await largeMessage(browser, url);
  const skipped = await skipping(browser, url);
  // The message was fetched ahead, so its detail is there at the click: the
  // goal's clock starts at the click and stops when the whole message is in
  // the frame at its full height. A message of this size goes into the
  // frame whole, so its first drawing is the whole message. The first open
  // also makes the frames.
  console.log(`opening a 1 MB newsletter, the next in the list, click to the whole message in the frame at its height (ms): ${whole.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`  click to the first drawing of the frame (ms): ${fromClick.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`  the fresh detail's answer to that drawing (ms): ${open.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`  the same document in a bare frame, no page around it (ms): ${bare.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`opening a 1 MB newsletter two rows down, not laid out ahead (ms): ${skipped.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`display scrub: 1 MB ${small.toFixed(1)} ms, 10 MB ${large.toFixed(1)} ms`);
  const next = await nextMessage(browser, url);
  console.log(`next message after prefetch (ms): ${next.map((t) => t.toFixed(1)).join(' ')}`);
  const brands = brandChunk(ui);
  console.log(`brand marks: ${brands.chunk ?? 'no chunk'}`);

  const o = median(whole);
  target('ui_open_1mb_message_ms', o, 'ms', '<= 150 ms, click to the whole message at its height, median of 5', o <= 150);
  const c = median(skipped);
  target('ui_open_1mb_message_not_ahead_ms', c, 'ms', '<= 150 ms, the same for a message not laid out ahead, median of 5', c <= 150);
  const ratio = large / small;
  target('ui_scrub_10mb_over_1mb', ratio, 'x', '<= 12x', ratio <= 12);
  const n = median(next);
  target('ui_next_message_ms', n, 'ms', '<= 50 ms, median of 9', n <= 50);
  target('ui_brand_marks_own_chunk', brands.separate ? 1 : 0, '', '1 (not in the main bundle)', brands.separate);
}
