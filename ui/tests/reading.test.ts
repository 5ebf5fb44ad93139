import { describe, expect, it } from 'vitest';
import { foldedReasons, headersOf, plainPieces, privacyNote, textToHtml } from '../src/mail/readingText';
import { unsubscribeText } from '../src/mail/reading/ListBar';
import { toggledCategories } from '../src/mail/reading/MessageToolbar';
import { suggestedFileName } from '../src/mail/saveAsFile';
import { snoozeChoices } from '../src/mail/snooze';

describe('reading pane texts', () => {
  it.each([
    [0, 0, null],
    [1, 0, 'Privacy: 1 tracking image removed.'],
    [0, 1, 'Privacy: tracking removed from 1 link.'],
    [2, 3, 'Privacy: 2 tracking images removed, tracking removed from 3 links.'],
  ])('privacy note for %i images and %i links', (pixels, links, note) => {
    expect(privacyNote(pixels, links)).toBe(note);
  });

  it.each([
    [1, 'Sender not confirmed'],
    [2, 'Sender not confirmed, and 1 more reason'],
    [3, 'Sender not confirmed, and 2 more reasons'],
    [4, 'Sender not confirmed, and 3 more reasons'],
  ])('folded banner line with %i reasons', (n, line) => {
    const reasons = Array.from({ length: n }, (_, i) => ({ label: i === 0 ? 'Sender not confirmed' : 'Misleading link', text: '' }));
    expect(foldedReasons(reasons)).toBe(line);
  });

  it.each([
    ['Thanks!', '<p>Thanks!</p>'],
    ['a < b & c', '<p>a &lt; b &amp; c</p>'],
    ['line one\nline two\n\nsecond', '<p>line one<br>line two</p><p>second</p>'],
    ['\n\nfirst\n\n\n\nsecond\n\n', '<p>first</p><p>second</p>'],
    ['<b>x</b>', '<p>&lt;b>x&lt;/b></p>'],
  ])('quick reply %j as HTML', (text, html) => {
    expect(textToHtml(text)).toBe(html);
  });

  it.each([
    ['See (https://example.com/a) now', ['See (', 'https://example.com/a', ') now']],
    ['<https://example.com/x>', ['<', 'https://example.com/x', '>']],
    ['"http://a.example/q?x=1"', ['"', 'http://a.example/q?x=1', '"']],
    ["[https://a.example/] and 'https://b.example'", ['[', 'https://a.example/', '] and \'', 'https://b.example', "'"]],
    ['ftp://x.example and www.example.com', ['ftp://x.example and www.example.com']],
    ['https://a.example\nhttps://b.example', ['https://a.example', '\n', 'https://b.example']],
  ])('links in plain text: %j', (text, pieces) => {
    const got = plainPieces(text);
    expect(got.map((p) => p.text)).toEqual(pieces);
    expect(got.filter((p) => p.link).every((p) => /^https?:\/\//.test(p.text))).toBe(true);
  });

  it.each([
    ['From: a\r\nTo: b\r\n\r\nBody\r\n\r\nMore', 'From: a\r\nTo: b'],
    ['From: a\nTo: b\n\nBody', 'From: a\nTo: b'],
    ['\r\nBody only\r\n\r\nmore', '\r\nBody only\r\n\r\nmore'], // no header block
    ['\n\nBody', '\n\nBody'],
    ['From: a\r\nTo: b', 'From: a\r\nTo: b'], // no empty line at all
  ])('headers of %j', (source, headers) => {
    expect(headersOf(source)).toBe(headers);
  });

  it.each([
    ['one-click', 'list@example.com', 'Quillmere sends the request to list@example.com for you.'],
    ['mail', null, 'Quillmere sends an unsubscribe message from your address to the sender.'],
    ['link', 'example.com', 'The unsubscribe page at example.com opens in your browser.'],
  ] as const)('unsubscribe text for %s', (how, to, text) => {
    expect(unsubscribeText(how, to)).toBe(text);
  });

  it('adds a category at the end or removes it', () => {
    expect(toggledCategories(['Red'], 'Blue')).toEqual(['Red', 'Blue']);
    expect(toggledCategories(['Red', 'Blue'], 'Red')).toEqual(['Blue']);
  });

  it('offers snooze times from the local clock and names saved messages', () => {
    const at = (d: Date) => new Date(d.getTime()).toString().slice(0, 21);
    const monday = new Date(2026, 11, 14, 10, 30); // a Monday
    const [three, tomorrow, nextMonday] = snoozeChoices(monday).map((c) => at(new Date(c.until * 1000)));
    expect(three).toBe('Mon Dec 14 2026 13:30');
    expect(tomorrow).toBe('Tue Dec 15 2026 08:00');
    expect(nextMonday).toBe('Mon Dec 21 2026 08:00');
    expect(at(new Date(snoozeChoices(new Date(2026, 11, 13, 22, 0))[2].until * 1000))).toBe('Mon Dec 14 2026 08:00');
    expect(suggestedFileName('Re: Q3 / Q4 plans?')).toBe('Re_ Q3 _ Q4 plans_.eml');
    expect(suggestedFileName('')).toBe('message.eml');
  });
});
