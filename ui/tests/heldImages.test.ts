// Pictures the frame may not load yet, or never can, are drawn as stand-ins
// that keep their alt text and the size the mail gives; a picture the user
// may allow comes back only in the copies of a frame that may load remote
// pictures, and only with the source the mail really gave.
// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { HELD_SRC, STAND_IN, holdImageSources, releaseImageSources } from '../src/mail/heldImages';
import { fillDocument } from '../src/mail/frameFill';

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
const held = (html: string) => {
  const doc = parse(html);
  holdImageSources(doc);
  return doc;
};
const attributes = (e: Element) => Object.fromEntries(Array.from(e.attributes, (a) => [a.name, a.value]));

describe('held pictures', () => {
  it.each([
    ['a remote picture', '<img src="https://img.example/a.png" width="120">', 'https://img.example/a.png'],
    ['a remote picture with blanks before its address', '<img src=" HTTPS://img.example/a.png">', 'HTTPS://img.example/a.png'],
    ['a remote picture with a tab in its scheme', '<img src="ht&#9;tps://img.example/a.png">', 'https://img.example/a.png'],
    ['a plain web address, which the policy never allows', '<img src="HTTP://img.example/a.png">', null],
    ['a relative address', '<img src="a.png">', null],
    ['an address the engine would resolve against the page', '<img src=" //img.example/a.png">', null],
    ['a message part the message lacks', '<img src=" CID:logo@example.com" alt="Logo">', null],
    ['an empty source', '<img src="">', null],
    ['no source', '<img alt="x">', null],
  ])('stands in for %s', (_, html, source) => {
    const doc = held(html);
    expect(doc.images).toHaveLength(0);
    const standIn = doc.querySelector(`[${STAND_IN}]`)!;
    expect(standIn.localName).toBe('span');
    expect(standIn.getAttribute(HELD_SRC)).toBe(source);
  });

  it('keeps an inline picture as it is', () => {
    const doc = held('<img src="data:image/png;base64,AA" width="3">');
    expect(doc.body.innerHTML).toBe('<img src="data:image/png;base64,AA" width="3">');
  });

  it('reads a picture by its src alone: other sources never come back', () => {
    const source = held('<img src="data:image/png;base64,AA" srcset="https://t.example/a.gif 1x">'
      + '<img src="https://img.example/b.png" srcset="https://t.example/b.gif 2x" sizes="10px">');
    const target = parse('<!doctype html><body></body>');
    fillDocument(target, source.body, { remoteImages: true, schedule: () => {} });
    expect(Array.from(target.images, (i) => i.getAttribute('src'))).toEqual(['data:image/png;base64,AA', 'https://img.example/b.png']);
    expect(target.querySelectorAll('[srcset], [sizes]')).toHaveLength(0);
  });

  it.each([
    ['a size in pixels with alt text', '<img src="https://x/a.png" width="600" height="200" alt="Header">',
      'display:inline-block;max-width:100%;width:600px;min-height:200px;', 'Header'],
    ['a width in per cent and a style of its own', '<img src="https://x/a.png" width="50%" style="border:0" alt="">',
      'display:inline-block;max-width:100%;width:50%;border:0', ''],
    ['a size in its style', '<img src="cid:a@x" style="width:120px;display:block" alt=" Logo ">',
      'display:inline-block;max-width:100%;width:120px;display:block', 'Logo'],
    ['no size: the alt text runs with the text', '<img src="https://x/a.png" alt="Shop now" title="Shop">', '', 'Shop now'],
    ['a size that is no length', '<img src="https://x/a.png" width="auto" height="" alt="A">', '', 'A'],
  ])('draws a stand-in for %s', (_, html, style, text) => {
    const standIn = held(`<p>${html}</p>`).querySelector(`[${STAND_IN}]`)!;
    expect(standIn.getAttribute('style')).toBe(style);
    expect(standIn.textContent).toBe(text);
    expect(standIn.hasAttribute('src')).toBe(false);
  });

  it('gives a copy back the picture exactly as the mail had it', () => {
    const html = '<img src="https://x/a.png" width="600" height="200" alt="Header" title="t" style="border:0">';
    const original = attributes(parse(html).images[0]);
    const doc = held(`<a href="https://x/">${html}</a>`);
    const inner = doc.body.firstElementChild!.cloneNode(true) as Element;
    expect(releaseImageSources(inner)).toBe(inner);
    expect(attributes(inner.querySelector('img')!)).toEqual(original);
    const alone = releaseImageSources(doc.querySelector(`[${STAND_IN}]`)!.cloneNode(true)) as Element;
    expect(alone.localName).toBe('img');
    expect(attributes(alone)).toEqual(original);
    expect(alone.childNodes).toHaveLength(0);
  });

  it('drops what mail brings of the stand-ins\' attributes, on pictures and elsewhere', () => {
    const doc = held(`<img width="1" height="1" ${HELD_SRC}="https://t.example/pixel.gif">`
      + `<p ${HELD_SRC}="https://t.example/p"><img ${HELD_SRC}="https://t.example/x" src="https://img.example/real.png"></p>`
      + `<span ${STAND_IN} ${HELD_SRC}="https://t.example/forged">forged</span>`);
    releaseImageSources(doc.body);
    expect(Array.from(doc.images, (i) => i.getAttribute('src'))).toEqual(['https://img.example/real.png']);
    expect(doc.querySelectorAll(`[${HELD_SRC}]`)).toHaveLength(0);
    expect(doc.body.lastElementChild!.outerHTML).toBe('<span>forged</span>');
  });

  it('gives the pictures back only in the copies of a frame that may load remote pictures', () => {
    const source = held('<p>News<img src="https://img.example/a.png"></p><img src="https://img.example/b.png">'
      + '<img src="data:image/png;base64,AA"><img src="cid:gone@x" alt="Gone">');
    for (const [remoteImages, srcs] of [
      [false, ['data:image/png;base64,AA']],
      [true, ['https://img.example/a.png', 'https://img.example/b.png', 'data:image/png;base64,AA']],
    ] as const) {
      const target = parse('<!doctype html><body></body>');
      fillDocument(target, source.body, { remoteImages, schedule: () => {} });
      expect(Array.from(target.images, (i) => i.getAttribute('src'))).toEqual(srcs);
      expect(target.querySelectorAll(`[${STAND_IN}]`)).toHaveLength(remoteImages ? 1 : 3);
      expect(target.body.textContent).toBe('NewsGone');
    }
    // The parsed mail keeps its stand-ins for the next frame.
    expect(source.querySelectorAll(`[${STAND_IN}][${HELD_SRC}]`)).toHaveLength(2);
  });
});
