// @vitest-environment jsdom
// The remote pictures of a reply's quote: read as the engine reads their
// addresses, trackers and tracking parameters taken off, and the rest judged
// by the box a layout gives them. The layout itself needs an engine: the
// browser tables are in e2e/replyPictures.test.mjs and in the program's test
// of replies (tests/commands/live_reply_test.cpp).
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { remotePictureAddress } from '../src/lib/pictureSource';
import { frameDocument } from '../src/mail/frameDocument';
import { holdsRemotePicture, keepSeenPictures, readingFrame, type PictureBox } from '../src/mail/quotePictures';
import { loadReplyScrub, scrubForQuote } from '../src/store/replyScrub';

describe('a picture\'s address, as the engine reads it', () => {
  it.each([
    ['//px.example/open.gif?u=1001', 'https://px.example/open.gif?u=1001'],
    ['ht\ttps://t.example/p.gif', 'https://t.example/p.gif'],
    ['h\nttp://t.example/p.gif', 'http://t.example/p.gif'],
    ['  HTTPS://T.example/p.gif\n', 'https://t.example/p.gif'],
    ['\\\\px.example\\p.gif', 'https://px.example/p.gif'],
    ['http:px.example/p.gif', 'http://px.example/p.gif'],
    ['cid:logo@x', null],
    ['data:image/gif;base64,R0lGOD', null],
    ['images/logo.png', null],
    ['/logo.png', null],
    ['https://[bad/', null],
    ['', null],
  ])('%j loads %j', (src, want) => {
    expect(remotePictureAddress(src)?.href ?? null).toBe(want);
  });
});

describe('the quote\'s scrub', () => {
  beforeAll(() => loadReplyScrub());

  it.each([
    ['a protocol-relative pixel', '<img src="//px.example/open.gif?u=1001" width="1" height="1">', ''],
    ['a tab inside the scheme of a tracker', '<img src="ht&#9;tps://t.example/open.gif">', ''],
    ['a line feed inside the scheme of a known tracking host', '<img src="ht&#10;tp://x.list-manage.com/track/open.php?u=1">', ''],
    ['a tab inside the scheme of a picture with utm_ parameters',
      '<img src="ht&#9;tps://shop.example/hero.png?utm_source=mail&amp;size=2" width="600">',
      '<img src="https://shop.example/hero.png?size=2" width="600">'],
    ['a protocol-relative picture written out whole', '<img src="//shop.example/hero.png" width="600">',
      '<img src="https://shop.example/hero.png" width="600">'],
    ['an inline picture untouched', '<img src="data:image/gif;base64,R0" width="1">', '<img src="data:image/gif;base64,R0" width="1">'],
  ])('%s', (_, html, want) => {
    expect(scrubForQuote(html)).toBe(want);
  });
});

describe('keeping the pictures a reader would see', () => {
  const box = (width: number, height: number, seen = true): PictureBox => ({ width, height, seen });

  it('lays out a copy in which no picture loads from the network, and removes what is not seen or too small', async () => {
    const html = '<p>News</p><img src="https://a.example/1.png" width="600">'
      + '<img src="cid:logo"><img src="//b.example/2.png"><img src="data:image/gif;base64,R0">'
      + '<img src="https://c.example/3.png"><img src="https://d.example/4.png"><img src="https://e.example/5.png">';
    const layOut = vi.fn(async (laid: string, count: number) => {
      expect(count).toBe(5);
      expect(laid).not.toMatch(/\.example/);
      expect(laid.match(/data-quote-picture="\d"/g)).toEqual([0, 1, 2, 3, 4].map((i) => `data-quote-picture="${i}"`));
      expect(laid).toContain('src="cid:logo"');
      return [box(600, 600), box(4, 300), box(300, 4), box(300, 300, false), box(5, 5)];
    });
    expect(await keepSeenPictures(html, layOut)).toBe(
      '<p>News</p><img src="https://a.example/1.png" width="600"><img src="cid:logo">'
      + '<img src="data:image/gif;base64,R0"><img src="https://e.example/5.png">',
    );
    expect(layOut).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a layout that fails', async () => { throw new Error('no frame'); }],
    ['a layout that answers for fewer pictures', async () => [box(600, 600)]],
  ])('keeps no remote picture after %s', async (_, layOut) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const html = '<img src="https://a.example/1.png"><img src="https://b.example/2.png"><img src="cid:x">';
    expect(await keepSeenPictures(html, layOut)).toBe('<img src="cid:x">');
    warn.mockRestore();
  });

  it('lays nothing out for a quote without remote pictures', async () => {
    const layOut = vi.fn();
    expect(holdsRemotePicture('<img src="cid:x"><img src="logo.png">')).toBe(false);
    expect(holdsRemotePicture('<img src="ht&#9;tps://t.example/a.png">')).toBe(true);
    expect(await keepSeenPictures('<p>x</p><img src="cid:x">', layOut)).toBe('<p>x</p><img src="cid:x">');
    expect(layOut).not.toHaveBeenCalled();
  });
});

describe('the layout a quote is judged in', () => {
  const look = { font: undefined, textSize: undefined, systemFont: { family: 'Cantarell', light: false }, dark: false };
  /** The reading pane with its mail frame in front, given its document (allowing remote pictures) and not yet holding it. */
  const pane = (width: number) => {
    const root = document.createElement('div');
    const frame = document.createElement('iframe');
    frame.title = 'Message';
    frame.srcdoc = frameDocument('', true, look, 'http://127.0.0.1/');
    root.append(frame);
    document.body.append(root);
    Object.defineProperty(frame, 'clientWidth', { value: width });
    return { root, frame };
  };

  // The pane's frame is made with its document to parse: a reply begun in
  // that moment is still judged at the pane's width and with its styles.
  it('is the reading pane\'s width, styles and policy with inline pictures only, before its frame holds its document', () => {
    const { root, frame } = pane(596);
    expect(frame.contentDocument?.location.href).not.toBe('about:srcdoc');
    const laid = readingFrame(root);
    expect(laid?.width).toBe(596);
    expect(laid?.head).toContain('img{max-width:100%;height:auto;}');
    expect(laid?.head).toMatch(/body\{font:[^;}]*\/1\.6 /);
    expect(laid?.head).toMatch(/content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src http:\/\/127\.0\.0\.1"/);
    root.remove();
  });

  it('is none while no message shows in the pane', () => {
    const { root, frame } = pane(0);
    expect(readingFrame(root)).toBeNull();
    frame.remove();
    expect(readingFrame(root)).toBeNull();
    root.remove();
  });
});
