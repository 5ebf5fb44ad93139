// The reading pane and the mail frame in a real browser: hostile mail runs
// nothing and loads nothing, remote images wait for the user, links leave
// through the link page, and the views pass the accessibility checks.
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it, useBrowser } from './harness.mjs';
import { openReadingPage } from './readingPage.mjs';

const AXE = join(dirname(fileURLToPath(import.meta.url)), '..', 'node_modules', 'axe-core', 'axe.min.js');

let server;
let browser;

useBrowser((s, b) => { server = s; browser = b; });

const open = (bridge, options) => openReadingPage(browser, server.url, bridge, options);

async function openMessage(page, subject) {
  await page.getByRole('option').filter({ has: page.getByText(subject, { exact: true }) }).click();
  await page.getByRole('heading', { name: subject }).waitFor();
}

const frameOf = (page) => page.frameLocator('iframe[title="Message"]');
const calls = (page, name) => page.evaluate((n) => window.__fake.calls.filter(([c]) => c === n).map(([, a]) => a), name);

/** Waits until the frame shows the message document (not the link page) holding the text. */
async function frameShows(page, text) {
  await page.waitForFunction((t) => {
    const d = document.querySelector('iframe[title="Message"]')?.contentDocument;
    return !!d && d.location.href === 'about:srcdoc' && d.body?.textContent.includes(t);
  }, text);
}

const HOSTILE = [
  ['an error handler', '<img src="x" onerror="parent.__pwned = 1">'],
  ['error handlers on pictures the frame does load', '<img src="data:image/png;base64,AAAA" onerror="parent.__pwned = 1"><img src="cid:none@x" onerror="parent.__pwned = 1">'],
  ['a script element', '<script>parent.__pwned = 1</script>'],
  ['a script address', '<a id="go" href="javascript:parent.__pwned = 1">go</a>'],
  ['a data address', '<a id="go" href="data:text/html,<script>parent.parent.__pwned = 1</script>">go</a>'],
  ['SVG with a handler and a remote image', '<svg onload="parent.__pwned = 1"><image href="https://tracker.test/svg.png" width="9" height="9"/></svg>'],
  ['a meta refresh', '<meta http-equiv="refresh" content="0;url=https://tracker.test/refresh">'],
  ['CSS addresses', '<div style="background:url(https://tracker.test/bg.png);height:20px">bg</div><style>@import url(https://tracker.test/i.css); p{background:url(https://tracker.test/s.png)}</style>'],
  ['a form', '<form action="https://tracker.test/form" method="post"><input name="a" value="b"><button id="go">Send</button></form>'],
  ['embedded documents', '<iframe src="https://tracker.test/frame"></iframe><object data="https://tracker.test/obj"></object><embed src="https://tracker.test/embed">'],
  ['a style sheet link and a base', '<link rel="stylesheet" href="https://tracker.test/css"><base href="https://tracker.test/"><img src="rel.png">'],
  ['a remote image and a video', '<img src="https://tracker.test/img.png" width="40"><video src="https://tracker.test/v.mp4" poster="https://tracker.test/p.png" autoplay></video>'],
];

describe('mail frame', () => {
  it('runs no script and loads nothing remote for hostile mail', async () => {
    const messages = HOSTILE.map(([name, html]) => ({ subject: `Hostile: ${name}`, html: `<p>Body of ${name}</p>${html}` }));
    const { page, errors, remote } = await open({ messages });
    for (const [name] of HOSTILE) {
      await openMessage(page, `Hostile: ${name}`);
      await frameShows(page, `Body of ${name}`);
      const frame = page.frameLocator('iframe[title="Message"]');
      if (await frame.locator('#go').count()) await frame.locator('#go').click({ timeout: 2000 }).catch(() => undefined);
      await page.waitForTimeout(150); // a bound for anything that would start late; the verdict does not rest on it
      assert.equal(await page.evaluate(() => window.__pwned), undefined, name);
      assert.deepEqual(remote, [], name);
      const iframe = page.locator('iframe[title="Message"]');
      assert.equal(await iframe.getAttribute('sandbox'), 'allow-same-origin');
    }
    assert.deepEqual(await calls(page, 'open_link'), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('runs no handler of a remote picture once pictures are shown, and loads only pictures the mail shows', async () => {
    const html = '<p>Shown</p><img src="https://images.test/a.png" onload="parent.__pwned = 1" onerror="parent.__pwned = 2">'
      + '<img width="300" data-held-src="https://tracker.test/smuggled.png">';
    const messages = [{ subject: 'Handlers', html, fromAddress: 'a@example.com' }];
    const { page, errors, remote } = await open({ messages, settings: { image_senders: '["a@example.com"]' } });
    await openMessage(page, 'Handlers');
    await frameShows(page, 'Shown');
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.images[0]?.naturalWidth > 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(remote, ['https://images.test/a.png']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('loads remote images only after "Show images", and always for a confirmed sender once asked', async () => {
    const html = '<p>Newsletter</p><img src="https://images.test/a.png" width="300">'
      + '<img src="https://images.test/pixel.gif" width="1" height="1">';
    const messages = [
      { subject: 'Pictures', html, fromAddress: 'News@Example.com' },
      { subject: 'Unconfirmed', html, fromAddress: 'news@example.com', auth: 'id=mx.test;dmarc=none' },
    ];
    const { page, errors, remote } = await open({ messages });
    await openMessage(page, 'Pictures');
    await frameShows(page, 'Newsletter');
    assert.deepEqual(remote, []);
    await page.getByText('Privacy: 1 tracking image removed.').waitFor();
    await page.getByRole('button', { name: 'Show images' }).click();
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.images[0]?.complete
      && document.querySelector('iframe[title="Message"]').contentDocument.images[0].naturalWidth > 0);
    assert.deepEqual(remote, ['https://images.test/a.png']);

    // Another message hides them again; the unconfirmed sender is never offered "Always".
    await openMessage(page, 'Unconfirmed');
    await frameShows(page, 'Newsletter');
    assert.equal(await page.getByRole('button', { name: 'Always from this sender' }).count(), 0);
    assert.equal(remote.length, 1);

    await openMessage(page, 'Pictures');
    await page.getByRole('button', { name: 'Always from this sender' }).click();
    await page.getByText('Images from News@Example.com are always shown.').waitFor();
    assert.equal(await page.evaluate(() => window.__fake.settings.image_senders), '["news@example.com"]');
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.images[0]?.naturalWidth > 0);
    assert.equal(remote.length, 2);

    // The same address without a confirmed check still waits.
    await openMessage(page, 'Unconfirmed');
    await frameShows(page, 'Newsletter');
    assert.equal(remote.length, 2);
    await page.getByRole('button', { name: 'Show images' }).waitFor();

    await openMessage(page, 'Pictures');
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: 'Show images' }).waitFor();
    assert.equal(await page.evaluate(() => window.__fake.settings.image_senders), '[]');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('drops a tracker\'s picture whatever the spelling of its host or path, and offers to show only the rest', async () => {
    // The fully qualified spelling (a final dot) and capitals name the same
    // host; an escaped letter and a doubled slash the same path.
    const trackers = '<img src="https://www.google-analytics.com./collect?v=1&amp;t=open" width="300" height="100">'
      + '<img src="https://WWW.Google-Analytics.COM./collect?v=1" width="300" height="100">'
      + '<img src="https://www.facebook.com/%74r?id=1&amp;ev=PageView" width="300" height="100">'
      + '<img src="https://www.facebook.com//tr?id=1&amp;ev=PageView" width="300" height="100">';
    const messages = [
      { subject: 'Trackers only', html: `<p>Counted</p>${trackers}`, fromAddress: 'news@example.com' },
      { subject: 'Trackers and a picture', html: `<p>Pictured</p>${trackers}<img src="https://images.test/b.png" width="300">` },
    ];
    const { page, errors, remote } = await open({ messages });
    await openMessage(page, 'Trackers only');
    await frameShows(page, 'Counted');
    await page.getByText('Privacy: 4 tracking images removed.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Show images' }).count(), 0);
    assert.equal(await frameOf(page).locator('img').count(), 0);

    await openMessage(page, 'Trackers and a picture');
    await frameShows(page, 'Pictured');
    await page.getByText('Privacy: 4 tracking images removed.').waitFor();
    await page.getByRole('button', { name: 'Show images' }).click();
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.images[0]?.naturalWidth > 0);
    assert.equal(await frameOf(page).locator('img').count(), 1);
    assert.deepEqual(remote, ['https://images.test/b.png']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('opens links through the link page and puts the message back; a malformed address opens nothing', async () => {
    const html = '<p>Links</p><a href="https://example.com/a?b=1">example</a> <a href="mailto:ann@example.com?subject=Hi">Ann</a>';
    const { page, errors } = await open({ messages: [{ subject: 'Links', html }] });
    await openMessage(page, 'Links');
    await frameShows(page, 'Links');
    const href = await frameOf(page).getByText('example').getAttribute('href');
    assert.equal(href, `${server.url}/link.html#${encodeURIComponent('https://example.com/a?b=1')}`);

    // WebKitGTK takes this path: the frame itself lands on the link page.
    const navigate = (to) => page.evaluate((url) => { document.querySelector('iframe[title="Message"]').contentWindow.location.href = url; }, to);
    await navigate(href);
    await page.waitForFunction(() => window.__fake.calls.some(([c]) => c === 'open_link'));
    assert.deepEqual(await calls(page, 'open_link'), [{ url: 'https://example.com/a?b=1' }]);
    await frameShows(page, 'Links');

    await navigate(`${server.url}/link.html#%E0%A4%A`);
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.location.href === 'about:srcdoc'
      && document.querySelector('iframe[title="Message"]').contentDocument.body?.textContent.includes('Links'));
    await navigate(`${server.url}/link.html#${encodeURIComponent('javascript:alert(1)')}`);
    await frameShows(page, 'Links');
    assert.equal((await calls(page, 'open_link')).length, 1);

    // Where the page's listener sees the click (Chromium), the click opens the address too.
    await frameOf(page).getByText('example').click();
    await page.waitForFunction(() => window.__fake.calls.filter(([c]) => c === 'open_link').length === 2);

    // A mail link opens the composer with its address.
    await frameOf(page).getByText('Ann').click();
    const to = page.getByRole('region', { name: 'New message' }).getByRole('textbox', { name: 'To', exact: true });
    await to.waitFor();
    assert.match(await to.inputValue(), /ann@example\.com/);
    assert.equal((await calls(page, 'open_link')).length, 2);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('grows to fit its content, also when pictures arrive late', async () => {
    const html = `<p>Top</p>${'<p>line</p>'.repeat(30)}<img src="https://images.test/late.png" width="400"><p>End</p>`;
    const messages = [{ subject: 'Tall', html, fromAddress: 'a@example.com' }];
    const { page, errors, releasePictures } = await open({ messages, settings: { image_senders: '["a@example.com"]' } }, { holdPictures: true });
    await openMessage(page, 'Tall');
    await frameShows(page, 'End');
    const fits = () => page.evaluate(() => {
      const f = document.querySelector('iframe[title="Message"]');
      return Math.abs(f.getBoundingClientRect().height - f.contentDocument.documentElement.getBoundingClientRect().height) <= 1;
    });
    // The height follows the text before the late picture has arrived.
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]').getBoundingClientRect().height > 500);
    const before = await page.locator('iframe[title="Message"]').evaluate((f) => f.getBoundingClientRect().height);
    assert.equal(await page.evaluate(() => document.querySelector('iframe[title="Message"]').contentDocument.images[0].naturalWidth), 0);
    releasePictures();
    await page.waitForFunction(() => document.querySelector('iframe[title="Message"]').contentDocument.images[0]?.naturalWidth > 0);
    await page.waitForFunction((b) => document.querySelector('iframe[title="Message"]').getBoundingClientRect().height >= b + 300, before);
    assert.ok(await fits());
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('reading pane', () => {
  const phishing = {
    subject: 'Account suspended', fromName: 'PayPal Support', fromAddress: 'service@pp-alerts.net',
    auth: 'id=mx.test;spf=fail;dkim=fail;dmarc=fail',
    html: '<p>Act now</p><a href="https://pp-alerts.net/x">https://www.paypal.com/signin</a>',
    unsubscribe: 'mail', unsubscribeTo: 'leave@pp-alerts.net',
    attachments: [{ name: 'statement.pdf', mimeType: 'application/pdf', size: 48_310 }],
  };
  const plain = {
    subject: 'Plain note', fromName: 'Bo', fromAddress: 'bo@example.org',
    plain: 'See (https://example.com/doc) and https://example.org/x\nBye',
  };
  const source = 'From: Bo <bo@example.org>\r\nSubject: Plain note\r\n\r\nSee the body';

  it('shows the warning banner, the list bar, attachments and plain links', async () => {
    const { page, errors } = await open({ messages: [phishing, plain], source });
    await openMessage(page, 'Account suspended');
    const banner = page.getByRole('alert').first();
    await banner.getByText('Sender not confirmed, and 2 more reasons').waitFor();
    await banner.getByRole('button', { name: 'Details' }).click();
    await banner.getByText('Be careful with this message').waitFor();
    await banner.getByText('A link shows "www.paypal.com" but leads to pp-alerts.net.').waitFor();
    await banner.getByRole('button', { name: 'Hide' }).waitFor();

    await page.getByRole('button', { name: 'Unsubscribe' }).click();
    await page.getByText('Ask PayPal Support to stop sending you mail? Quillmere sends an unsubscribe message from your address to leave@pp-alerts.net.').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('This is a mailing.').waitFor();

    await page.getByRole('button', { name: 'More for statement.pdf' }).click();
    await page.getByRole('menuitem', { name: 'Save as…' }).click();
    await page.waitForFunction(() => window.__fake.calls.some(([c]) => c === 'save_attachment'));
    assert.deepEqual(await calls(page, 'save_attachment'), [{ id: 1, index: 0, name: 'statement.pdf' }]);
    assert.equal(await page.getByRole('status').count(), 0, 'a cancelled save shows nothing');

    await openMessage(page, 'Plain note');
    const link = page.getByRole('link', { name: 'https://example.com/doc' });
    assert.equal(await link.getAttribute('title'), 'https://example.com/doc');
    await link.click();
    await page.waitForFunction(() => window.__fake.calls.some(([c]) => c === 'open_link'));
    assert.deepEqual(await calls(page, 'open_link'), [{ url: 'https://example.com/doc' }]);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('notes a cut header over the message whose header was cut, and over no other', async () => {
    const note = "This message's header was too long and was cut: some of its fields are not shown.";
    const messages = [
      { subject: 'Whole header', plain: 'Whole' },
      { subject: 'Cut header', plain: 'Cut', headerCut: true },
    ];
    const { page, errors } = await open({ messages });
    await openMessage(page, 'Cut header');
    const article = page.getByRole('article', { name: 'Message' });
    await article.getByText(note, { exact: true }).waitFor();
    await openMessage(page, 'Whole header');
    await article.getByText('Whole', { exact: true }).waitFor();
    assert.equal(await page.getByText(note).count(), 0);
    await openMessage(page, 'Cut header');
    assert.equal(await article.getByText(note, { exact: true }).count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // A name stored before the core closed what names open (or from any other
  // source) may leave a right-to-left override open: the address, the date
  // and the list bar's words after it are still drawn left to right.
  it('draws what follows a name that leaves an override open in its own direction', async () => {
    const override = {
      subject: 'Overridden', fromName: 'Ann \u202eLee', fromAddress: 'ann@example.org',
      to: 'Bob \u202eX', cc: 'Cy \u2067Z', unsubscribe: 'mail', unsubscribeTo: 'leave@example.org', html: '<p>Hi</p>',
    };
    const { page, errors } = await open({ messages: [override] });
    await openMessage(page, 'Overridden');
    await page.getByRole('button', { name: 'Unsubscribe' }).click();
    await page.getByText('to stop sending you mail?', { exact: false }).waitFor();
    // The left edges of the characters of `text` where the pane shows it, or null when it is not shown.
    const edges = (text) => page.evaluate((t) => {
      const pane = document.querySelector('article[aria-label="Message"]');
      const walker = document.createTreeWalker(pane, NodeFilter.SHOW_TEXT);
      for (let node; (node = walker.nextNode());) {
        const at = node.data.indexOf(t);
        if (at < 0) continue;
        const range = document.createRange();
        return [...t].map((_, i) => {
          range.setStart(node, at + i);
          range.setEnd(node, at + i + 1);
          return range.getBoundingClientRect().left;
        });
      }
      return null;
    }, text);
    for (const text of ['ann@example.org', ', cc ', ' to stop sending you mail?', 'leave@example.org']) {
      const xs = await edges(text);
      assert.ok(xs, `${text} is shown`);
      assert.ok(xs.every((x, i) => i === 0 || x > xs[i - 1]), `${text} reads left to right: ${xs}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps the conversation fold after a reload', async () => {
    const messages = [
      { subject: 'Plans', preview: 'First', fromName: 'Ann' },
      { subject: 'Re: Plans', preview: 'Second', fromName: 'Bo' },
    ];
    const { page, errors } = await open({ messages, thread: [2, 1] });
    await openMessage(page, 'Re: Plans');
    const fold = page.getByRole('button', { name: '2 messages in this conversation' });
    assert.equal(await fold.getAttribute('aria-expanded'), 'true');
    await page.getByRole('region', { name: 'Reading pane' }).locator('[aria-current="true"]').filter({ hasText: 'Bo' }).waitFor();
    await fold.click();
    assert.equal(await fold.getAttribute('aria-expanded'), 'false');
    await page.reload();
    await page.waitForFunction(() => window.__fake.readyAt !== undefined);
    await openMessage(page, 'Plans');
    assert.equal(await page.getByRole('button', { name: '2 messages in this conversation' }).getAttribute('aria-expanded'), 'false');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps key presses in the quick reply and the source dialog away from the shortcuts', async () => {
    const { page, errors } = await open({ messages: [plain, { subject: 'Other' }], source });
    await openMessage(page, 'Plain note');
    const box = page.getByRole('textbox', { name: 'Reply to Bo' });
    await page.getByRole('button', { name: 'Reply', exact: true }).click();
    await page.waitForFunction(() => document.activeElement?.id === 'quick-reply');
    await page.keyboard.press('Control+Enter'); // empty: only keeps the focus
    await page.keyboard.type('Thanks');
    await page.keyboard.press('Home');
    await page.keyboard.press('Delete');
    assert.equal(await box.inputValue(), 'hanks');
    await page.keyboard.press('ArrowDown');
    await page.getByRole('heading', { name: 'Plain note' }).waitFor();

    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'View source' }).click();
    const dialog = page.getByRole('dialog', { name: 'Message source' });
    await dialog.getByText('Subject: Plain note').waitFor();
    assert.equal(await dialog.getByText('See the body').count(), 0);
    await dialog.getByRole('button', { name: 'Full source' }).click();
    await dialog.getByText('See the body').waitFor();
    await dialog.focus();
    await page.keyboard.press('Delete');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.getByRole('heading', { name: 'Plain note' }).waitFor();
    assert.deepEqual(await calls(page, 'delete_messages'), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('takes the window\'s shortcuts from inside the mail frame, and leaves the frame its own keys', async () => {
    const letter = { subject: 'Letter', html: `<p id="first">First line of the letter.</p>${'<p>More of the letter.</p>'.repeat(60)}` };
    const { page, errors } = await open({ messages: [letter, { subject: 'Other', html: '<p>Other text</p>' }] });
    await openMessage(page, 'Letter');
    await frameShows(page, 'First line');
    const intoFrame = async () => {
      await frameOf(page).locator('#first').click();
      await page.waitForFunction(() => document.activeElement?.tagName === 'IFRAME');
    };
    const pane = page.getByRole('region', { name: 'Reading pane' });
    // The arrow keys scroll the mail, as in any document: no other message opens.
    await intoFrame();
    const top = await pane.evaluate((e) => e.scrollTop);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('PageDown');
    await page.waitForFunction((t) => document.querySelector('section[aria-label="Reading pane"]').scrollTop > t, top);
    await page.getByRole('heading', { name: 'Letter' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'IFRAME');
    // Mod+K, then typing: the search box has it.
    await page.keyboard.press('Control+k');
    await page.keyboard.type('fair');
    assert.equal(await page.getByRole('textbox', { name: 'Search mail' }).inputValue(), 'fair');
    await page.keyboard.press('Escape');
    await openMessage(page, 'Letter');
    await frameShows(page, 'First line');
    // A key the core hands over from the frame (where the page cannot listen):
    // taken while the focus is in the frame, and only then.
    await page.evaluate(() => window.__fake.emit('unhandled-key', { key: 'n', ctrl: true, shift: false, alt: false, meta: false }));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
    assert.equal(await page.getByRole('region', { name: 'New message' }).count(), 0, 'the window had that key already');
    await intoFrame();
    await page.evaluate(() => window.__fake.emit('unhandled-key', { key: 'n', ctrl: true, shift: false, alt: false, meta: false }));
    await page.getByRole('region', { name: 'New message' }).waitFor();
    await page.getByRole('button', { name: 'Discard draft' }).click();
    await openMessage(page, 'Letter');
    await frameShows(page, 'First line');
    // Mod+R in the frame answers the open message.
    await intoFrame();
    await page.keyboard.press('Control+r');
    const composer = page.getByRole('region', { name: 'New message' });
    await composer.waitFor();
    assert.equal(await composer.getByLabel('Subject').inputValue(), 'Re: Letter');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps its drop-down menus inside the window near the right edge', async () => {
    const { page, errors } = await open({ messages: [phishing] });
    await page.setViewportSize({ width: 1000, height: 600 });
    await openMessage(page, 'Account suspended');
    for (const name of ['More actions', 'More for statement.pdf']) {
      await page.getByRole('button', { name }).click();
      const box = await page.getByRole('menu').boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 1000, `${name} ends inside the window`);
      await page.keyboard.press('Escape');
    }
    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitemcheckbox', { name: 'Blue category' }).click();
    await page.waitForFunction(() => window.__fake.calls.some(([c]) => c === 'set_categories'));
    assert.deepEqual(await calls(page, 'set_categories'), [{ id: 1, categories: ['Blue'] }]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('accessibility', () => {
  const messages = [
    {
      subject: 'Account suspended', fromName: 'PayPal Support', fromAddress: 'service@pp-alerts.net',
      auth: 'id=mx.test;spf=fail;dkim=fail;dmarc=fail', categories: ['Red'],
      html: '<p>Act now</p><img src="https://images.test/a.png"><a href="https://pp-alerts.net/x">https://www.paypal.com/signin</a>',
      unsubscribe: 'one-click', unsubscribeTo: 'pp-alerts.net', headerCut: true,
      attachments: [{ name: 'statement.pdf', mimeType: 'application/pdf', size: 48_310 }],
    },
    { subject: 'Re: Account suspended', fromName: 'GitHub', fromAddress: 'noreply@github.com', plain: 'Fine' },
  ];

  async function axe(page) {
    await page.addScriptTag({ path: AXE });
    return page.evaluate(async () => {
      const r = await window.axe.run(document, { iframes: false, resultTypes: ['violations'] });
      return r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.any.map((a) => a.message).join('; ')}`) }));
    });
  }

  it('finds no serious or critical fault on the reading views in either theme besides the colour roles\' contrast', async () => {
    const contrast = [];
    for (const dark of [false, true]) {
      const { page, errors } = await open({ messages, thread: [1, 2], source: 'From: a\r\n\r\nb' }, { dark });
      const views = [];
      views.push(['empty', await axe(page)]);
      await openMessage(page, 'Account suspended');
      await frameShows(page, 'Act now');
      views.push(['message', await axe(page)]);
      await page.getByRole('alert').getByRole('button', { name: 'Details' }).click();
      await page.getByRole('button', { name: 'More actions' }).click();
      views.push(['menu and banner', await axe(page)]);
      await page.getByRole('menuitem', { name: 'View source' }).click();
      await page.getByRole('dialog').getByText('From: a').waitFor();
      views.push(['source dialog', await axe(page)]);
      await page.keyboard.press('Escape');
      await page.getByRole('option').nth(1).click({ modifiers: ['Shift'] });
      await page.getByText('2 messages selected').waitFor();
      views.push(['selection', await axe(page)]);
      for (const [view, found] of views) {
        for (const v of found) {
          if (v.id === 'color-contrast') contrast.push(...v.nodes.map((n) => `${dark ? 'dark' : 'light'} ${view}: ${n}`));
          else assert.fail(`${dark ? 'dark' : 'light'} ${view}: ${v.id}\n${v.nodes.join('\n')}`);
        }
      }
      assert.deepEqual(errors, []);
      await page.close();
    }
    // The colours are the theme's own roles; their contrast findings are reported, not failed.
    if (contrast.length) console.log(`contrast of the colour roles:\n${contrast.join('\n')}`);
  });
});
