// A picture's source is read one way on the page, as the engine reads it
// when it loads the picture: the "Show images" offer, the stand-ins that hold
// a source back and the tracker scrub all take the same reading.
// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { readPictureSource } from '../src/lib/pictureSource';
import { prepareBody } from '../src/mail/frameDocument';
import { HELD_SRC, STAND_IN } from '../src/mail/heldImages';
import { scrub } from '../src/mail/scrub';

const BASE = 'http://127.0.0.1:4173/';

describe('a picture source as the engine reads it', () => {
  it.each([
    ['https://x.example/a.png', 'https://x.example/a.png', 'https', true],
    [' https://x.example/a.png', 'https://x.example/a.png', 'https', true],
    ['\n\t https://x.example/a.png \r\n', 'https://x.example/a.png', 'https', true],
    ['\u0001\u001fhttps://x.example/a.png', 'https://x.example/a.png', 'https', true],
    ['ht\ttps://x.example/a\n.png', 'https://x.example/a.png', 'https', true],
    ['HTTPS://x.example/a.png', 'HTTPS://x.example/a.png', 'https', true],
    ['http://x.example/a.png', 'http://x.example/a.png', 'http', true],
    ['//x.example/a.png', '//x.example/a.png', null, true],
    [' \\\\x.example/a.png', '\\\\x.example/a.png', null, true],
    ['/a.png', '/a.png', null, false],
    ['a.png', 'a.png', null, false],
    // Only controls and spaces are taken off: a no-break space makes the address relative.
    ['\u00a0https://x.example/a.png', '\u00a0https://x.example/a.png', null, false],
    [' CID:logo@example.com', 'CID:logo@example.com', 'cid', false],
    [' data:image/png;base64,AA', 'data:image/png;base64,AA', 'data', false],
    ['', '', null, false],
  ])('%j reads %j', (value, address, scheme, remote) => {
    expect(readPictureSource(value)).toEqual({ address, scheme, remote });
  });

  it('reads a missing source as an empty relative address', () => {
    expect(readPictureSource(null)).toEqual({ address: '', scheme: null, remote: false });
  });
});

describe('every reader of a picture source on the page', () => {
  // The source as the mail wrote it (in HTML), whether "Show images" is
  // offered, the source the stand-in holds for it, and whether it is taken
  // for a tracker when it is one pixel in size.
  it.each([
    ['https://img.example/a.png', true, 'https://img.example/a.png', true],
    [' https://img.example/a.png', true, 'https://img.example/a.png', true],
    ['&#10;&#9;HTTPS://img.example/a.png ', true, 'HTTPS://img.example/a.png', true],
    ['ht&#9;tps://img.example/a.png', true, 'https://img.example/a.png', true],
    ['http://img.example/a.png', false, null, true],
    ['//img.example/a.png', false, null, true],
    [' cid:logo@example.com', false, null, false],
    ['img.example/a.png', false, null, false],
  ])('src=%j: offered %s, held %j, a tracker at one pixel %s', (src, offered, held, tracker) => {
    const body = prepareBody(`<p>Text<img src="${src}" alt="Picture"></p>`, BASE);
    expect(body.remoteImages).toBe(offered);
    const standIn = body.content.querySelector(`[${STAND_IN}]`)!;
    expect(standIn.getAttribute(HELD_SRC)).toBe(held);
    const scrubbed = scrub(`<p>Text<img src="${src}" width="1" height="1"></p>`);
    expect(scrubbed.pixels).toBe(tracker ? 1 : 0);
  });

  it('keeps an inline picture whose source begins with white space', () => {
    const body = prepareBody('<img src=" data:image/png;base64,AA">', BASE);
    expect(body.content.querySelectorAll('img')).toHaveLength(1);
    expect(body.remoteImages).toBe(false);
  });
});
