// The message list at scale: a folder of 100,000 messages behind a stand-in
// bridge that makes each page on request. Prints its measurements, then one
// target line per goal.

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => xs.map((t) => t.toFixed(1)).join(' ');
const target = (name, value, unit, goal, pass) =>
  console.log(`target ${name}: ${value.toFixed(1)} ${unit} (goal ${goal}) ${pass ? 'PASS' : 'MISS'}`);

/** Runs inside the page before its scripts: a bridge over a folder of `total` messages, one a minute back from now. */
function installLargeFolder({ total, results }) {
  const now = Math.floor(Date.now() / 1000);
  const row = (id, i, folderId) => ({
    id, accountId: 1, folderId, folderName: 'Inbox', accountAddress: 'me@example.org',
    fromName: `Sender ${i % 977}`, fromAddress: `sender${i % 977}@example.org`, to: 'Me',
    subject: `Message ${i}`, preview: 'A short preview of the message text, long enough to be cut at the edge.',
    date: now - i * 60, unread: i % 7 === 0, flagged: i % 31 === 0, pinned: false, focused: true,
    hasAttachment: i % 11 === 0, categories: i % 13 === 0 ? ['Blue'] : [], snoozedUntil: null,
    auth: 'id=mx.example.org;spf=pass;dkim=pass;dmarc=pass',
  });
  let searches = 0;
  window.__big = { readyAt: undefined, answerAt: undefined };
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'list_accounts':
        return [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: 'mx.example.org' }];
      case 'list_folders':
        return [
          { id: 1, accountId: 1, name: 'Inbox', role: 'inbox', favorite: false, unread: 14286, parentId: null },
          { id: 2, accountId: 1, name: 'Archive', role: 'archive', favorite: false, unread: 0, parentId: null },
        ];
      case 'list_messages': {
        const out = [];
        for (let i = args.offset; i < Math.min(total, args.offset + args.limit); i++) out.push(row(i + 1, i, 1));
        return out;
      }
      case 'search_messages': {
        const base = 1_000_000 + ++searches * 1000;
        const out = [];
        for (let j = 0; j < results; j++) out.push(row(base + j, j * 97, 1));
        return out;
      }
      case 'get_message': {
        const i = args.id - 1;
        return { ...row(args.id, i, 1), cc: '', html: '', plain: 'Body', attachments: [], messageIdHeader: 'x',
          references: '', toAddresses: 'me@example.org', ccAddresses: '', unsubscribe: null, unsubscribeTo: null };
      }
      case 'list_pinned': case 'list_drafts': case 'list_signatures': case 'signature_defaults': case 'thread_messages':
      case 'held_sends':
        return [];
      case 'mark_ready':
        window.__big.readyAt = performance.now();
        return null;
      default:
        return null;
    }
  };
  window.__QUILLMERE__ = Object.freeze({
    invoke(cmd, args) {
      return Promise.resolve().then(() => {
        const a = answer(cmd, args);
        if (cmd === 'search_messages' || cmd === 'list_messages') window.__big.answerAt = performance.now();
        return a;
      });
    },
    listen() {
      return () => {};
    },
  });
  // The first frame painted with message rows.
  new MutationObserver((_, observer) => {
    if (!document.querySelector('[role=option]')) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__big.firstRowsAt = performance.now(); });
  }).observe(document, { childList: true, subtree: true });
}

async function openLarge(browser, url, options) {
  const page = await browser.context.newPage();
  page.cdp = await browser.context.newCDPSession(page);
  await page.cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  await page.route('**/favicon.ico', (r) => r.fulfill({ status: 204 }));
  await page.addInitScript(installLargeFolder, options);
  await page.goto(url);
  await page.waitForFunction(() => window.__big.firstRowsAt !== undefined && window.__big.readyAt !== undefined);
  return page;
}

/** One page further by scrolling to the end: from the page's answer to its first row drawn and laid out. */
function pageByScrolling(nextId) {
  return new Promise((resolve) => {
    const box = document.querySelector('[role=listbox]').parentElement;
    const observer = new MutationObserver(() => {
      const row = document.getElementById(`row-${nextId}`);
      if (!row) return;
      row.getBoundingClientRect();
      const drawnAt = performance.now();
      observer.disconnect();
      resolve({ ms: drawnAt - window.__big.answerAt, nodes: document.getElementsByTagName('*').length });
    });
    observer.observe(box, { childList: true, subtree: true });
    box.scrollTop = box.scrollHeight;
  });
}

/** Brings row `id` into the drawn window by scrolling, a row height at a time. */
async function scrollToRow(page, id) {
  for (let i = 0; i < 20; i++) {
    const found = await page.evaluate((id) => {
      if (document.getElementById(`row-${id}`)) return true;
      const box = document.querySelector('[role=listbox]').parentElement;
      const rows = [...document.querySelectorAll('[role=option]')];
      const first = Number(rows[0].id.slice(4));
      const height = rows[0].getBoundingClientRect().height;
      box.scrollTop += (id - first) * height;
      return false;
    }, id);
    if (found) return;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  throw new Error(`row ${id} was not reached`);
}

/** Shift-click on a drawn row: from the click to the selection drawn and laid out. */
function shiftClick(id) {
  const row = document.getElementById(`row-${id}`);
  const start = performance.now();
  row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey: true }));
  document.body.getBoundingClientRect();
  const drawn = performance.now() - start;
  const selected = document.querySelectorAll('[role=option][aria-selected=true]').length;
  return new Promise((resolve) =>
    requestAnimationFrame(() => setTimeout(() => resolve({ drawn, painted: performance.now() - start, selected }), 0)));
}

/** Typing a search: from the answer's arrival to its rows and count drawn and laid out. */
function awaitResults(text) {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!document.querySelector('[role=listbox]')?.textContent.includes('Message 0')) return;
      if (![...document.querySelectorAll('section span')].some((s) => s.textContent === text)) return;
      document.body.getBoundingClientRect();
      const at = performance.now();
      observer.disconnect();
      resolve(at - window.__big.answerAt);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

export async function listBench(browser, url) {
  const log = (line) => console.error(line);

  const first = [];
  const cpu = [];
  for (let i = 0; i < 5; i++) {
    const page = await openLarge(browser, `${url}/`, { total: 100_000, results: 300 });
    first.push(await page.evaluate(() => window.__big.firstRowsAt));
    const { metrics } = await page.cdp.send('Performance.getMetrics');
    cpu.push(1000 * metrics.find((m) => m.name === 'TaskDuration').value);
    await page.close();
  }
  log(`list: first drawing of a folder of 100,000 messages (ms): ${fmt(first)}`);
  log(`list:   page main-thread work until ready (ms): ${fmt(cpu)}`);

  const page = await openLarge(browser, `${url}/`, { total: 100_000, results: 300 });
  const pages = [];
  for (let next = 101; next <= 9_901; next += 100) pages.push(await page.evaluate(pageByScrolling, next));
  const firstPages = pages.slice(0, 5).map((p) => p.ms);
  const lastPages = pages.slice(-10).map((p) => p.ms);
  log(`list: paging to row 10,000, first five pages (ms): ${fmt(firstPages)}; last ten: ${fmt(lastPages)}`);
  log(`list: elements in the document after page 2: ${pages[0].nodes}, after page 100: ${pages[pages.length - 1].nodes}`);
  const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  if (heap) log(`list: script heap with 10,000 rows loaded: ${(heap / 1_048_576).toFixed(1)} MB`);

  const shift = [];
  for (let i = 0; i < 5; i++) {
    const from = 1 + i;
    await scrollToRow(page, from);
    await page.evaluate((id) => document.getElementById(`row-${id}`).click(), from);
    await scrollToRow(page, from + 4_999);
    shift.push(await page.evaluate(shiftClick, from + 4_999));
  }
  log(`list: shift-selecting 5,000 rows, to drawn and laid out (ms): ${fmt(shift.map((s) => s.drawn))}; ` +
    `to the next frame: ${fmt(shift.map((s) => s.painted))}`);

  const search = [];
  const field = page.getByRole('textbox', { name: 'Search mail' });
  for (let i = 0; i < 7; i++) {
    await field.fill('');
    const done = page.evaluate(awaitResults, '300 results');
    await field.fill(`message ${i}`);
    search.push(await done);
  }
  log(`list: search answer of 300 rows to the drawn list (ms): ${fmt(search)}`);
  await page.close();

  const f = median(first);
  target('ui_list_first_drawing_100k_ms', f, 'ms', '<= 300 ms, median of 5', f <= 300);
  const ratio = median(lastPages) / median(firstPages);
  target('ui_list_page_cost_ratio_at_10k', ratio, 'x', '<= 1.5 x the first pages, medians', ratio <= 1.5);
  const growth = pages[pages.length - 1].nodes / pages[0].nodes;
  target('ui_list_document_growth_at_10k', growth, 'x', '<= 1.2 x the elements at page 2', growth <= 1.2);
  const s = median(shift.map((x) => x.drawn));
  target('ui_list_shift_select_5000_ms', s, 'ms', '<= 50 ms, median of 5', s <= 50);
  const q = median(search);
  target('ui_list_search_300_results_ms', q, 'ms', '<= 30 ms, median of 7', q <= 30);
}
