// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from 'vitest';
import {
  attachmentName, cleanReplyAll, forwardBlock, outgoingDraft, parseMailLink, replyQuote, replyReferences, savedContent,
  scheduledWhen, senderAsRecipient, sentHtml, textToHtml, withPrefix, newDraft, ownSignaturePreview,
} from '../src/store/draft';
import { loadReplyScrub } from '../src/store/replyScrub';
import { entryAddress, firstRefusal, mailboxEntry, splitAddressList } from '../src/lib/addressList';
import { isBlank, isLookalikeMaker } from '../src/lib/blank';
import { isVirama, joiningType } from '../src/lib/joiners';
import type { Signature } from '../src/api/types';
import { detailOf, row } from './fakeClient';
import addressLists from './fixtures/address-lists.json';
import randomAddressLists from './fixtures/random-address-lists.json';
import refusedAddresses from './fixtures/refused-addresses.json';

const at = (y: number, mo: number, d: number, h = 0, mi = 0) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);

describe('subjects and recipients', () => {
  it.each([
    ['Re', 'RE: Lunch', 'RE: Lunch'],
    ['Re', 'Lunch', 'Re: Lunch'],
    ['Re', 'Re:Lunch', 'Re:Lunch'],
    ['Re', 'Reply needed', 'Re: Reply needed'],
    ['Fw', 'Fw: Lunch', 'Fw: Lunch'],
    ['Fw', 'Fwd: Lunch', 'Fw: Fwd: Lunch'],
    ['Fw', '', 'Fw: '],
  ] as const)('%s + %j gives %j', (prefix, subject, want) => {
    expect(withPrefix(prefix, subject)).toBe(want);
  });

  it.each([
    ['Doe, John', 'john@x.org', '"Doe, John" <john@x.org>'],
    ['"Ann" <x>; y', 'ann@x.org', '"\\"Ann\\" <x>; y" <ann@x.org>'],
    ['Ann :-(', 'ann@x.org', '"Ann :-(" <ann@x.org>'],
    ['Ann Lee', 'ann@x.org', 'Ann Lee <ann@x.org>'],
    ['', 'a@x.org', 'a@x.org'],
    ['a@x.org', 'a@x.org', 'a@x.org'],
  ])('sender %j <%s> is written %j', (fromName, fromAddress, want) => {
    expect(senderAsRecipient({ fromName, fromAddress })).toBe(want);
  });

  it.each([
    [['Bob <bob@x.org>', 'Me <ME@own.org>, carol@x.org', ' , '], 'Bob <bob@x.org>, carol@x.org'],
    [['Carol <carol@x.org>', 'CAROL@x.org', 'dan@x.org'], 'Carol <carol@x.org>, dan@x.org'],
    [['me@own.org', 'notme@own.org.uk'], 'notme@own.org.uk'],
    [['a@x.org,,b@x.org'], 'a@x.org, b@x.org'],
    [['"Doe, Jane" <jane@x.org>, Me <me@own.org>'], '"Doe, Jane" <jane@x.org>'],
  ])('reply-all list %j is cleaned to %j', (entries, want) => {
    expect(cleanReplyAll(entries, 'me@own.org')).toBe(want);
  });

  // Only an entry's whole address counts as the own one, whatever its name says.
  it.each([
    ['qm@localhost', '"Ola Nordqm" <ola.nordqm@localhost>, QM@localhost', '"Ola Nordqm" <ola.nordqm@localhost>'],
    ['ann@x.org', 'joann@x.org, Ann <ann@x.org>, ann@x.org.uk', 'joann@x.org, ann@x.org.uk'],
    ['me@x.org', '"me@x.org list" <list@l.org>, me@x.org (Me)', '"me@x.org list" <list@l.org>'],
    ['me@x.org', 'me@x.org list <list@l.org>, <ME@X.ORG>', 'me@x.org list <list@l.org>'],
    [' Me@X.org ', 'x@y.org, me@x.org', 'x@y.org'],
    ['', 'a@x.org, a@x.org', 'a@x.org'],
  ])('reply all from %j keeps only others in %j', (own, list, want) => {
    expect(cleanReplyAll([list], own)).toBe(want);
  });

  it('reply all with a name that opens a parenthesis lists each person once, in To or Cc', () => {
    const seen = new Set<string>();
    const to = cleanReplyAll(['Bob <bob@x.org>', 'ACME (UK <acme@x.org>, Ann :-( <ann@x.org>, Carol <carol@x.org>'], 'me@x.org', seen);
    const cc = cleanReplyAll(['Carol <carol@x.org>, "Lindqvist, Maya" <maya@x.org>, me@x.org'], 'me@x.org', seen);
    expect(to).toBe('Bob <bob@x.org>, ACME (UK <acme@x.org>, Ann :-( <ann@x.org>, Carol <carol@x.org>');
    expect(cc).toBe('"Lindqvist, Maya" <maya@x.org>');
  });

  // The core reads the same table (smtp::split_address_list): blanks around
  // an entry go; a quoted string that begins an entry runs to its partner
  // whatever it holds; elsewhere a quote, parenthesis or "<" without its
  // partner is plain text, so no entry ever swallows the ones after it.
  it.each(addressLists.lists as [string, string[], (string | null)[]?][])(
    'address list %j has the entries %j, with the addresses %j',
    (text, want, addresses) => {
      const entries = splitAddressList(text);
      expect(entries).toEqual(want);
      // Each entry's address as the core reads it, or null where the core refuses it.
      if (addresses) expect(entries.map(entryAddress)).toEqual(addresses);
    },
  );

  // Random lists from the core's fixed seed, written with the core's reading
  // (tests/smtp/message_test.cpp): quoted local parts with commas, quotes and
  // quoted pairs, comments, groups, look-alike makers and stray characters.
  it('reads the entries and addresses of random lists as the core does', () => {
    const rows = randomAddressLists.lists as [string, string[], (string | null)[]][];
    expect(rows.length).toBeGreaterThan(500);
    const differ = rows.filter(([text, entries, addresses]) => {
      const read = splitAddressList(text);
      return JSON.stringify([read, read.map(entryAddress)]) !== JSON.stringify([entries, addresses]);
    });
    expect(differ.map(([text]) => [text, splitAddressList(text), splitAddressList(text).map(entryAddress)]))
      .toEqual([]);
  });

  // A reply writes the sender with mailboxEntry: whatever the name holds, the
  // list reads back with that entry whole and its address.
  it('reads back every name the page writes as one entry', () => {
    const names = ['Smith, Ann <ann@x.org>', 'Doe, John (john@x.org)', 'Jo, jo@x.org', 'Less < more', 'a"b, c@d',
      'back\\slash, x@y', ') (, <@>', '"', '\\', ',', 'x\u00a0, y@z'];
    // And names of the characters that mean something in a list, from a fixed seed.
    const alphabet = ',;<>()@"\\ a.:[]';
    let seed = 20261215;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let n = 0; n < 2000; n++) {
      let name = '';
      for (const length = 1 + (next() % 12); name.length < length;) name += alphabet[next() % alphabet.length];
      names.push(name);
    }
    for (const name of names) {
      const list = `${mailboxEntry(name, 'one@x.org')}, ${mailboxEntry(name, 'two@x.org')}, three@x.org`;
      expect(splitAddressList(list).map(entryAddress), list).toEqual(['one@x.org', 'two@x.org', 'three@x.org']);
    }
  });

  it('counts as blank and as look-alike makers exactly the code points the core does', () => {
    const listed = new Set<number>();
    for (const [first, last] of addressLists.blanks) for (let c = first; c <= last; c++) listed.add(c);
    const differ: string[] = [];
    for (let c = 0; c < 0x110000; c++) if (isBlank(c) !== listed.has(c)) differ.push(`U+${c.toString(16).toUpperCase()}`);
    expect(differ).toEqual([]);
    // And of those, the ones that make an address invalid anywhere inside it.
    const lookalikes = new Set<number>();
    for (const [first, last] of addressLists.lookalikes) for (let c = first; c <= last; c++) lookalikes.add(c);
    for (let c = 0; c < 0x110000; c++) if (isLookalikeMaker(c) !== lookalikes.has(c)) differ.push(`U+${c.toString(16).toUpperCase()}`);
    expect(differ).toEqual([]);
  });

  // Where a joiner joins something: after a virama, or (U+200C) between
  // letters that join, by their joining types. The core reads the same ranges.
  it('counts as viramas and gives the joining types of exactly the code points the core does', () => {
    const viramas = new Set<number>();
    for (const [first, last] of addressLists.viramas) for (let c = first; c <= last; c++) viramas.add(c);
    const types = new Map<number, string>();
    for (const [type, ranges] of Object.entries(addressLists.joiningTypes))
      for (const [first, last] of ranges) for (let c = first; c <= last; c++) types.set(c, type);
    expect(viramas.size).toBeGreaterThan(50);
    expect(new Set(types.values())).toEqual(new Set(['D', 'L', 'R', 'T']));
    const differ: string[] = [];
    for (let c = 0; c < 0x110000; c++) {
      if (isVirama(c) !== viramas.has(c)) differ.push(`virama U+${c.toString(16).toUpperCase()}`);
      if (joiningType(c) !== (types.get(c) ?? 'U')) differ.push(`joining type U+${c.toString(16).toUpperCase()}`);
    }
    expect(differ.slice(0, 10)).toEqual([]);
  });

  // A refused address names the character that makes it invalid unseen and
  // where it is, for each such character; the core refuses with the same sentences.
  it('refuses each address as the core does, naming the unseen character and where it is', () => {
    const rows = [...refusedAddresses.each, ...refusedAddresses.cases] as [string, string | null][];
    expect(refusedAddresses.each.length).toBeGreaterThan(200);
    expect(rows.filter(([entry, want]) => firstRefusal(entry) !== want)).toEqual([]);
    // In the order the core reads the fields: To, then Cc, then Bcc.
    expect(firstRefusal('ann@x.org', 'b\u200b@x.org', 'c\u00a0@x.org')).toMatch(/^"b\u200b@x.org" .* \(U\+200B\) after "b"\.$/);
  });

  it.each([
    ['Ann <ann@x.org>', 'ann@x.org'],
    ['"me@x.org list" <list@l.org>', 'list@l.org'],
    ['ann@x.org (Ann)', 'ann@x.org'],
    [' <B@x.org> ', 'B@x.org'],
    ['Ann :-( <ann@x.org>', 'ann@x.org'],
    ['bob@x.org', 'bob@x.org'],
  ])('the address of %j is %j', (entry, want) => {
    expect(entryAddress(entry)).toBe(want);
  });

  it.each([
    ['Ann Lee <ann@x.org>, cy@x.org', ['Ann Lee <ann@x.org>', 'cy@x.org']],
    ['"Doe, Jane" <jane@x.org>,bob@x.org', ['"Doe, Jane" <jane@x.org>', 'bob@x.org']],
    ['"Say \\"hi, there\\"" <h@x.org>, z@x.org', ['"Say \\"hi, there\\"" <h@x.org>', 'z@x.org']],
    ['bob@x.org (Bob, the builder), cy@x.org', ['bob@x.org (Bob, the builder)', 'cy@x.org']],
    ['Odd <a,b@x.org>, c@x.org', ['Odd <a,b@x.org>', 'c@x.org']],
    [' , a@x.org,, ', ['a@x.org']],
    ['', []],
  ])('address list %j has the entries %j', (text, want) => {
    expect(splitAddressList(text)).toEqual(want);
  });

  it.each([
    ['a@x b@x', 'c@x', 'a@x b@x c@x'],
    ['', 'c@x', 'c@x'],
    ['a@x', '', 'a@x'],
    ['', '', null],
  ])('references %j + %j give %j', (references, messageIdHeader, want) => {
    expect(replyReferences({ references, messageIdHeader })).toBe(want);
  });
});

describe('quote and forward block', () => {
  beforeAll(() => loadReplyScrub());
  const base = { ...detailOf(row(7)), fromName: 'Ann <Lee>', fromAddress: 'ann@x.org', to: 'me@own.org', subject: 'Plans & <dates>' };

  it('quotes HTML after removing tracking pixels and parameters', () => {
    const m = {
      ...base, date: at(2026, 12, 14, 14, 5),
      html: '<p>Hi</p><img src="https://t.example/p.gif" width="1" height="1">'
        + '<a href="https://shop.example/x?utm_source=mail&amp;id=4">shop</a><img src="https://a.example/logo.png?fbclid=9" width="80">',
    };
    expect(replyQuote(m)).toBe(
      '<p>On 14 Dec 2026, 14:05, Ann &lt;Lee&gt; wrote:</p>'
      + '<blockquote style="margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea">'
      + '<p>Hi</p><a href="https://shop.example/x?id=4" title="https://shop.example/x?id=4">shop</a>'
      + '<img src="https://a.example/logo.png" width="80"></blockquote>',
    );
  });

  it.each([
    ['a date of yesterday written out', { date: at(2026, 12, 13, 8, 30), fromName: 'Bob' }, 'On 13 Dec 2026, 8:30, Bob wrote:'],
    ['a date of today written out', { date: at(2026, 12, 14, 10, 59) }, 'On 14 Dec 2026, 10:59, Ann &lt;Lee&gt; wrote:'],
    ['a sender without a name named by the address', { date: at(2026, 12, 14, 10, 59), fromName: '' }, 'On 14 Dec 2026, 10:59, ann@x.org wrote:'],
    ['a name of blanks', { date: at(2026, 12, 1, 9, 0), fromName: '  ', fromAddress: 'b&o@x.org' }, 'On 1 Dec 2026, 9:00, b&amp;o@x.org wrote:'],
    ['neither name nor address', { date: at(2026, 12, 1, 9, 0), fromName: '', fromAddress: '' }, 'On 1 Dec 2026, 9:00 wrote:'],
  ])('the quote line: %s', (_, over, want) => {
    expect(replyQuote({ ...base, ...over, html: '<p>x</p>' })).toMatch(new RegExp(`^<p>${want}</p><blockquote`));
  });

  it.each([
    ['line feeds', 'a < b\n\nc', '<p>a &lt; b<br><br>c</p>'],
    ['CR LF line ends', 'a < b\r\n\r\nc\r\n', '<p>a &lt; b<br><br>c<br></p>'],
    ['lone carriage returns', 'a\rb', '<p>a<br>b</p>'],
  ])('quotes plain text with %s as one paragraph', (_, plain, want) => {
    const quote = replyQuote({ ...base, html: '', plain });
    expect(quote).toMatch(new RegExp(`<blockquote style="[^"]*">${want}</blockquote>$`));
    expect(quote).not.toContain('\r');
  });

  it.each([
    ['hidden pixel by style', '<img src="https://t/x" style="display:none">', ''],
    ['1px wide by style', '<img src="https://t/x" style="width: 1px">', ''],
    ['zero height attribute', '<img src="https://t/x" height="0">', ''],
    ['a mailto link keeps its query', '<a href="mailto:a@x?utm_source=y">a</a>', '<a href="mailto:a@x?utm_source=y">a</a>'],
    ['a broken address is kept', '<a href="http://[bad">a</a>', '<a href="http://[bad">a</a>'],
    ['a 5 px picture kept', '<img src="https://t/x" width="5" height="5">', '<img src="https://t/x" width="5" height="5">'],
    ['a picture sized in per cent kept', '<img src="https://t/x" style="width:50%">', '<img src="https://t/x" style="width:50%">'],
    ['a picture sized in inches kept', '<img src="https://t/x" style="width:1in">', '<img src="https://t/x" style="width:1in">'],
    ['an inline tiny picture kept', '<img src="data:image/gif;base64,R0" width="1">', '<img src="data:image/gif;base64,R0" width="1">'],
    ['a link showing another site keeps the warning mark', '<a href="https://evil.example/">bank.example</a>',
      '<a href="https://evil.example/" title="https://evil.example/" style=";text-decoration:none;border-bottom:2px solid #e0a23a">bank.example</a>'],
  ])('scrub: %s', (_, html, want) => {
    expect(replyQuote({ ...base, html })).toMatch(new RegExp(`<blockquote style="[^"]*">${want.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}</blockquote>$`));
  });

  it('forwards text, with the header block escaped', () => {
    const m = { ...base, date: at(2026, 3, 2, 15, 30), plain: '  first\nline  \n\n\n second ', html: '<b>x</b>' };
    const block = forwardBlock(m);
    const date = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(m.date * 1000));
    expect(block).toBe(
      `<p>---------- Forwarded message ----------<br>From: Ann &lt;Lee&gt; &lt;ann@x.org&gt;<br>Date: ${date}`
      + '<br>Subject: Plans &amp; &lt;dates&gt;<br>To: me@own.org</p><p>first<br>line</p><p>second</p>',
    );
    expect(forwardBlock({ ...m, plain: ' ', html: '<p>only <i>html</i></p>' })).toMatch(/<p>only html<\/p>$/);
  });

  it.each([
    ['CR LF line ends', 'first\r\nline\r\n\r\n second\r\n', '<p>first<br>line</p><p>second</p>'],
    ['lone carriage returns', 'a\r\rb', '<p>a</p><p>b</p>'],
  ])('forwards plain text with %s in paragraphs', (_, plain, want) => {
    expect(forwardBlock({ ...base, plain })).toMatch(new RegExp(`</p>${want}$`));
  });

  it.each([
    ['paragraphs', '<p>Hi</p><p><b>bold</b>second</p>', '<p>Hi</p><p>boldsecond</p>'],
    ['divisions and line breaks', '<div>Hi</div><div><b>bold</b></div>second<br>third', '<p>Hi<br>bold<br>second<br>third</p>'],
    ['source line breaks and indents', '<p>one\n    two</p>\n\n<p>  three </p>', '<p>one two</p><p>three</p>'],
    ['preformatted text', '<pre>a\n  b</pre>', '<p>a<br>  b</p>'],
    ['tables', '<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table><p>d</p>', '<p>a b<br>c</p><p>d</p>'],
    ['lists and headings', '<h1>Title</h1><ul><li>x</li><li>y</li></ul>z', '<p>Title</p><p>x<br>y</p><p>z</p>'],
    ['nested blocks', '<div><div><p>a</p></div></div><blockquote><div>b</div></blockquote>', '<p>a</p><p>b</p>'],
  ])('forwards the text of HTML-only mail: %s', (_, html, want) => {
    expect(forwardBlock({ ...base, plain: '', html })).toMatch(new RegExp(`</p>${want}$`));
  });
});

describe('mail links', () => {
  it.each([
    ['mailto:a@x.org', { to: 'a@x.org', cc: '', subject: '', body: '' }],
    ['  MAILTO:a@x.org?Subject=Hi&subject=Again', { subject: 'Hi' }],
    ['mailto:a@x.org?subject=&subject=Second', { subject: 'Second' }],
    ['mailto:a@x.org?subject=%ZZ&body=a+b', { subject: '%ZZ', body: 'a+b' }],
    ['mailto:a@x.org?subject=one%0D%0Atwo%0Athree', { subject: 'one two three' }],
    ['mailto:a@x.org?body=l1%0D%0Al2%0Dl3', { body: 'l1\nl2\nl3' }],
    ['mailto:?to=b@x.org&cc=c@x.org,bad,d@x.org&bcc=e@x.org', { to: 'b@x.org', cc: 'c@x.org, d@x.org' }],
    ['mailto:%3Ca@x.org%3E%0D%0ABcc:%20evil@x.org', { to: '' }],
    ['mailto:a@x.org%0D%0ABcc:evil@x.org', { to: '' }],
    ['mailto:"Ann"%20<ann@x.org>', { to: '' }],
    ['mailto:ann@x.org,%20bob@x.org?&&cc=', { to: 'ann@x.org, bob@x.org', cc: '' }],
    ['mailto:a@b@c', { to: '' }],
  ])('%s', (link, want) => {
    expect(parseMailLink(link)).toMatchObject(want);
  });

  it('cuts long values', () => {
    const link = parseMailLink(`mailto:a@x.org?subject=${'s'.repeat(400)}&body=${'b'.repeat(6000)}&to=${'c'.repeat(1200)}@x.org`);
    expect([link.subject.length, link.body.length, link.to.length]).toEqual([300, 5000, 1000]);
  });

  it('turns text into paragraphs', () => {
    expect(textToHtml('a<b\nc\n\n\nd & e')).toBe('<p>a&lt;b<br>c</p><p>d &amp; e</p>');
    expect(textToHtml('a\n\n \n\nb', true)).toBe('<p>a</p><p>b</p>');
    expect(textToHtml('a\r\nb\r\n\r\nc')).toBe('<p>a<br>b</p><p>c</p>');
  });
});

describe('what is sent', () => {
  const sig = (over: Partial<Signature> = {}): Signature =>
    ({ id: 3, name: 'Work', html: '<p>Ann</p>', layout: 'left', image: 'data:image/png;base64,AAAA', ...over });

  it.each([
    ['body only', { html: '<p>Hi</p>', quote: '' }, null, '<p>Hi</p>'],
    ['body and quote', { html: '<p>Hi</p>', quote: '<p>Q</p>' }, null, '<p>Hi</p><br><p>Q</p>'],
    ['empty body, text signature', { html: '', quote: '' }, sig({ layout: 'text' }), '<br><div><p>Ann</p></div>'],
    ['picture by content id', { html: '<p>Hi</p>', quote: '<p>Q</p>' }, sig({ layout: 'above' }),
      '<p>Hi</p><br><div><div style="margin-bottom:8px"><img src="cid:signature-image" width="160" alt="" '
      + 'style="display:block;border:0"></div><p>Ann</p></div><br><p>Q</p>'],
    ['empty signature left out', { html: '<p>Hi</p>', quote: '' }, sig({ html: '', layout: 'text' }), '<p>Hi</p>'],
  ])('%s', (_, d, s, want) => {
    expect(sentHtml(d, s)).toBe(want);
  });

  it('builds the outgoing draft with forwarded indexes and the picture', () => {
    const d = newDraft(2, {
      to: 'a@x.org', bcc: 'b@x.org', html: '<p>x</p>', inReplyTo: 'm@x', references: 'r@x m@x',
      attachments: ['/home/u/a.pdf'], forwarded: { messageId: 9, items: [{ index: 0, name: 'a', size: 1 }, { index: 2, name: 'c', size: 3 }] },
    });
    const out = outgoingDraft(d, sig(), 1_800_000_000);
    expect(out).toMatchObject({
      accountId: 2, to: 'a@x.org', cc: '', bcc: 'b@x.org', inReplyTo: 'm@x', references: 'r@x m@x',
      attachments: ['/home/u/a.pdf'], forwarded: { messageId: 9, indexes: [0, 2] },
      inlineImages: [{ cid: 'signature-image', dataUrl: 'data:image/png;base64,AAAA' }], sendAt: 1_800_000_000,
      draftId: null,
    });
    expect(outgoingDraft({ ...d, id: 31 }, null, 1).draftId).toBe(31);
    expect(outgoingDraft({ ...d, forwarded: { messageId: 9, items: [] } }, sig({ layout: 'text' }), 1).forwarded).toBeNull();
    expect(outgoingDraft(d, sig({ layout: 'text' }), 1).inlineImages).toEqual([]);
  });

  it('sends a message taken up again with its own signature and pictures, unless another is chosen', () => {
    const own = '<table><tr><td><img src="cid:signature-image" width="96"></td><td><p>Bo</p></td></tr></table>';
    const picture = { cid: 'signature-image', dataUrl: 'data:image/png;base64,BBBB' };
    const d = newDraft(2, { to: 'a@x.org', html: '<p>x</p>', quote: '<p>Q</p>', ownSignature: own, inlineImages: [picture] });
    expect(outgoingDraft(d, null, 1)).toMatchObject({ html: `<p>x</p><br><div>${own}</div><br><p>Q</p>`, inlineImages: [picture] });
    // Another signature takes the place of the own one, picture and all.
    expect(outgoingDraft(d, sig(), 1).html.match(/signature-image/g)).toHaveLength(1);
    expect(outgoingDraft(d, sig(), 1).inlineImages).toEqual([{ cid: 'signature-image', dataUrl: 'data:image/png;base64,AAAA' }]);
    // "No signature": the composer sends it without its own.
    expect(outgoingDraft({ ...d, ownSignature: '' }, null, 1)).toMatchObject({ html: '<p>x</p><br><p>Q</p>', inlineImages: [] });
    expect(ownSignaturePreview(d)).toContain('src="data:image/png;base64,BBBB"');
    expect(ownSignaturePreview({ ...d, inlineImages: [{ cid: 'signature-image', dataUrl: 'data:text/html,"><b>' }] }))
      .toBe(own);
  });

  it('shows and sends a file taken from a message under the mail\'s name, not the shortened one on disk', () => {
    const long = '€'.repeat(100);
    const kept = '/data/returned-attachments/sent-ab/0/' + '€'.repeat(85);
    const d = newDraft(2, {
      attachments: [kept, '/home/u/a.pdf'],
      attachmentNames: [{ path: kept, name: long }, { path: '/gone/b.pdf', name: 'b.pdf' }],
    });
    expect(attachmentName(d, kept)).toBe(long);
    expect(attachmentName(d, '/home/u/a.pdf')).toBe('a.pdf');
    expect(attachmentName(newDraft(1), 'C:\\files\\c.pdf')).toBe('c.pdf');
    // Only the names of files still attached go with the message.
    expect(outgoingDraft(d, null, 1).attachmentNames).toEqual([{ path: kept, name: long }]);
    expect(outgoingDraft(newDraft(1, { attachments: ['/home/u/a.pdf'] }), null, 1)).not.toHaveProperty('attachmentNames');
    expect(JSON.parse(savedContent(d)).attachmentNames).toEqual(d.attachmentNames);
  });

  it('sends the pictures a message taken up again shows in its text, under their names, and only those', () => {
    const map = { cid: 'map@x', dataUrl: 'data:image/png;base64,CCCC', name: 'map.png' };
    const logo = { cid: 'logo@x', dataUrl: 'data:image/gif;base64,DDDD' };
    const d = newDraft(2, { to: 'a@x.org', html: '<p>Here:</p><p><img src="cid:map@x" alt="map"></p>', inlineImages: [map, logo] });
    // No signature of its own: the text's picture still goes; one taken out of the text does not.
    expect(outgoingDraft(d, null, 1).inlineImages).toEqual([map]);
    expect(outgoingDraft(d, sig(), 1).inlineImages).toEqual([{ cid: 'signature-image', dataUrl: 'data:image/png;base64,AAAA' }, map]);
    expect(outgoingDraft({ ...d, html: '<p>Here:</p>' }, null, 1).inlineImages).toEqual([]);
    // A picture the quote shows goes with the quote.
    expect(outgoingDraft({ ...d, html: '<p>x</p>', quote: '<blockquote><img src="cid:logo@x"></blockquote>' }, null, 1)
      .inlineImages).toEqual([logo]);
  });

  it('saves every field but the id and the server Message-ID', () => {
    const d = { ...newDraft(1, { subject: 's', isReply: true }), id: 5, messageId: 'm@x' };
    const saved = JSON.parse(savedContent(d));
    expect(saved).not.toHaveProperty('id');
    expect(saved).not.toHaveProperty('messageId');
    expect(saved).toMatchObject({ accountId: 1, subject: 's', isReply: true, inReplyTo: null, attachments: [] });
  });

  it.each([
    [at(2026, 12, 14, 20, 0), 'Today 20:00'],
    [at(2026, 12, 21, 8, 0), '21 Dec 2026, 8:00'],
  ])('scheduled time %i reads %j', (t, want) => {
    expect(scheduledWhen(t, new Date(2026, 11, 14, 18, 0))).toBe(want);
  });
});
