// Picture sources the frame may not load yet stay out of the copies it
// shows until remote pictures are allowed, and only sources the mail really
// gave come back.
// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { HELD_SRC, holdImageSources, releaseImageSources } from '../src/mail/heldImages';
import { fillDocument } from '../src/mail/frameFill';

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');

describe('held picture sources', () => {
  it.each([
    ['a remote picture', '<img src="https://img.example/a.png" width="120">', null, 'https://img.example/a.png'],
    ['a plain web address', '<img src="HTTP://img.example/a.png">', null, 'HTTP://img.example/a.png'],
    ['a relative address', '<img src="a.png">', null, 'a.png'],
    ['an address the engine would mend', '<img src=" //img.example/a.png">', null, ' //img.example/a.png'],
    ['an inline picture', '<img src="data:image/png;base64,AA">', 'data:image/png;base64,AA', null],
    ['a message part', '<img src=" CID:logo@example.com">', ' CID:logo@example.com', null],
    ['an empty source', '<img src="">', null, ''],
  ])('holds back %s', (_, html, kept, held) => {
    const doc = parse(html);
    holdImageSources(doc);
    const img = doc.querySelector('img')!;
    expect(img.getAttribute('src')).toBe(kept);
    expect(img.getAttribute(HELD_SRC)).toBe(held);
  });

  it('drops a held source the mail brings itself, on pictures and elsewhere', () => {
    const doc = parse(`<img width="1" height="1" ${HELD_SRC}="https://t.example/pixel.gif">`
      + `<p ${HELD_SRC}="https://t.example/p"><img ${HELD_SRC}="https://t.example/x" src="https://img.example/real.png"></p>`);
    holdImageSources(doc);
    releaseImageSources(doc.body);
    const imgs = doc.querySelectorAll('img');
    expect(imgs[0].hasAttribute('src')).toBe(false);
    expect(imgs[1].getAttribute('src')).toBe('https://img.example/real.png');
    expect(doc.querySelectorAll(`[${HELD_SRC}]`)).toHaveLength(0);
  });

  it('gives the sources back only in the copies of a frame that may load remote pictures', () => {
    const source = parse('<p>News<img src="https://img.example/a.png"></p><img src="https://img.example/b.png">'
      + '<img src="data:image/png;base64,AA">');
    holdImageSources(source);
    for (const [remoteImages, srcs] of [
      [false, [null, null, 'data:image/png;base64,AA']],
      [true, ['https://img.example/a.png', 'https://img.example/b.png', 'data:image/png;base64,AA']],
    ] as const) {
      const target = parse('<!doctype html><body></body>');
      fillDocument(target, source.body, { remoteImages, schedule: () => {} });
      expect(Array.from(target.images, (i) => i.getAttribute('src'))).toEqual(srcs);
      expect(target.querySelectorAll(`[${HELD_SRC}]`)).toHaveLength(remoteImages ? 0 : 2);
    }
    // The parsed mail keeps its sources held for the next frame.
    expect(source.querySelectorAll(`img[${HELD_SRC}]`)).toHaveLength(2);
  });
});
