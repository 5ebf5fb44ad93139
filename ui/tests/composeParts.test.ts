import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { asksContacts, complete, contactEntry, currentToken, offersChoice } from '../src/compose/recipients';
import { chosenTime, mondayAtEight, tomorrowAtEight } from '../src/compose/sendLater';
import { OpChain, PendingSave, SavedFlag } from '../src/compose/saveChain';
import { hasPicture, signatureHtml } from '../src/lib/signatureHtml';
import { chooseDataUrl, scaledSize } from '../src/lib/downscale';
import { usesOtherwise, withDefault } from '../src/settings/SignaturesPage';
import { defaultSignatureId } from '../src/compose/Composer';
import type { Signature } from '../src/api/types';
import { deferred } from './fakeClient';
import { pressOnPageClock } from '../src/controls/lateLayer';

describe('recipient fields', () => {
  it.each([
    ['', '', false],
    ['a', 'a', false],
    ['al', 'al', true],
    ['bob@x.org, al', 'al', true],
    ['bob@x.org; Al ', 'Al', true],
    ['Bob <bob@x.org>', 'Bob <bob@x.org>', false],
    ['a@x.org,', '', false],
    ['"Lindqvist, Ma', 'Ma', true],
    ['"Lindqvist, Maya" <m@x.org>, Jo', 'Jo', true],
    ['Ann :-( <a@x.org>, Bo', 'Bo', true],
  ])('%j: token %j, asks %s', (text, token, asks) => {
    expect(currentToken(text)).toBe(token);
    expect(asksContacts(currentToken(text))).toBe(asks);
  });

  it.each([
    ['bob@x.org,Al', { name: 'Alice Doe', address: 'al@x.org' }, 'bob@x.org, Alice Doe <al@x.org>, '],
    ['bob@x.org, Al', { name: 'Alice Doe', address: 'al@x.org' }, 'bob@x.org, Alice Doe <al@x.org>, '],
    ['al', { name: '', address: 'al@x.org' }, 'al@x.org, '],
    ['Do', { name: '"Doe, John" <j>;', address: 'j@x.org' }, '"\\"Doe, John\\" <j>;" <j@x.org>, '],
    ['"Lindqvist, Maya" <m@x.org>, Li', { name: 'Lindqvist, Li', address: 'li@x.org' },
      '"Lindqvist, Maya" <m@x.org>, "Lindqvist, Li" <li@x.org>, '],
  ])('completing %j with %j', (text, contact, want) => {
    expect(complete(text, contact)).toBe(want);
  });

  const alice = { name: 'Alice Doe', address: 'alice@x.org' };
  const alfred = { name: '', address: 'alfred@x.org' };
  it.each([
    ['nothing suggested', 'al', [], false],
    ['a part of the address', 'alice@x.or', [alice], true],
    ['the whole address of the one suggestion', 'alice@x.org', [alice], false],
    ['the whole address in other case', 'Alice@X.org', [alice], false],
    ['the whole address among others', 'alfred@x.org', [alfred, { ...alfred, address: 'alfred@x.org.uk' }], true],
  ])('whether suggestions offer a choice: %s', (_, token, list, offers) => {
    expect(offersChoice(token, list)).toBe(offers);
  });

  it('writes a contact without a name as its address', () => {
    expect(contactEntry({ name: ' ', address: 'a@x.org' })).toBe('a@x.org');
  });

  // The list appeared at 100 and shows its present suggestions since 150;
  // the page's clock reads 300 when the press reaches it.
  it.each([
    ['made while it showed them', 200, { appeared: 100, changed: 150 }, 'take'],
    ['made as they were drawn', 150, { appeared: 100, changed: 150 }, 'take'],
    ['made before the list was drawn', 90, { appeared: 100, changed: 150 }, 'pass'],
    ['made before a list laid out but not drawn yet', 290, { appeared: null, changed: null }, 'pass'],
    ['made while it showed other suggestions', 120, { appeared: 100, changed: 150 }, 'drop'],
    ['made before the new ones were drawn', 280, { appeared: 100, changed: null }, 'drop'],
    ['without a time', 0, { appeared: 100, changed: 150 }, 'take'],
    ['with a time after the page clock', 301, { appeared: 100, changed: null }, 'take'],
  ] as const)('a press on the suggestions %s', (_name, madeAt, drawn, want) => {
    expect(pressOnPageClock({ ...drawn }, madeAt, 300)).toBe(want);
  });
});

describe('send later', () => {
  const at = (...p: [number, number, number, number?, number?]) => new Date(p[0], p[1] - 1, p[2], p[3] ?? 0, p[4] ?? 0);
  const s = (d: Date) => d.getTime() / 1000;

  it.each([
    ['a Monday', at(2026, 12, 14, 9), at(2026, 12, 15, 8), at(2026, 12, 21, 8)],
    ['a Sunday', at(2026, 12, 20, 23, 30), at(2026, 12, 21, 8), at(2026, 12, 21, 8)],
    ['a Saturday before the clock change', at(2026, 3, 28, 7), at(2026, 3, 29, 8), at(2026, 3, 30, 8)],
  ])('on %s', (_, now, tomorrow, monday) => {
    expect(tomorrowAtEight(now)).toBe(s(tomorrow));
    expect(mondayAtEight(now)).toBe(s(monday));
  });

  it.each([
    ['2026-12-14T18:01', 1_797_267_660],
    ['2026-12-14T17:59', 'Choose a time in the future.'],
    ['2026-12-14T18:00', 'Choose a time in the future.'],
    ['', 'Choose a time in the future.'],
  ])('chosen time %j', (value, want) => {
    expect(chosenTime(value, at(2026, 12, 14, 18))).toBe(want);
  });
});

describe('save chain', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves once 1500 ms after the last edit, never two at a time, and not after stopping', async () => {
    const running: ReturnType<typeof deferred<void>>[] = [];
    let active = 0;
    let most = 0;
    const save = vi.fn(() => {
      const d = deferred<void>();
      running.push(d);
      most = Math.max(most, ++active);
      return d.promise.finally(() => { active--; });
    });
    const p = new PendingSave(1500, save);
    p.edit();
    vi.advanceTimersByTime(1000);
    p.edit();
    vi.advanceTimersByTime(1499);
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(1));
    p.edit();
    p.flush();
    p.flush();
    await Promise.resolve();
    expect(save).toHaveBeenCalledTimes(1);
    running[0].resolve();
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    p.edit();
    p.flush();
    const stopped = p.stop();
    running[1].resolve();
    await stopped;
    expect(save).toHaveBeenCalledTimes(2);
    expect(most).toBe(1);
    p.edit();
    vi.advanceTimersByTime(2000);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('takes what is saved when asked, and goes on after a failure', async () => {
    const chain = new OpChain();
    const saved: string[] = [];
    let value = 'a';
    const p = new PendingSave<string>(600, async (v) => { saved.push(v); if (v === 'a') throw new Error('x'); }, chain, () => value);
    const other = deferred<void>();
    void chain.append(() => other.promise);
    p.edit();
    p.flush();
    value = 'b';
    p.edit();
    p.cancel();
    vi.advanceTimersByTime(1000);
    other.resolve();
    await chain.idle();
    expect(saved).toEqual(['a']);
    p.edit();
    vi.advanceTimersByTime(600);
    await vi.waitFor(() => expect(saved).toEqual(['a', 'b']));
  });
});

describe('saved status', () => {
  // Frames are drawn when the test says so.
  let frames: FrameRequestCallback[] = [];
  const drawFrame = () => {
    const now = frames;
    frames = [];
    now.forEach((f) => f(0));
  };
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('clears after the frame under way is drawn, unless a save lands first', () => {
    const flag = new SavedFlag(true);
    const heard = vi.fn();
    flag.subscribe(heard);
    flag.clearAfterFrame();
    flag.clearAfterFrame();
    vi.advanceTimersByTime(0);
    expect(flag.get()).toBe(true);
    // Not in a task queued from the frame's callbacks: in WebKitGTK that can
    // still run before the frame is painted.
    drawFrame();
    vi.advanceTimersByTime(0);
    expect(flag.get()).toBe(true);
    drawFrame();
    expect(flag.get()).toBe(false);
    expect(heard).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(heard).toHaveBeenCalledTimes(1);

    // Saved again before the frame was drawn: the status stays.
    flag.set(true);
    flag.clearAfterFrame();
    drawFrame();
    flag.set(true);
    drawFrame();
    vi.advanceTimersByTime(1000);
    expect(flag.get()).toBe(true);
  });

  it('clears a page that draws no frames after its longest wait', () => {
    const flag = new SavedFlag(true);
    flag.clearAfterFrame(200);
    vi.advanceTimersByTime(199);
    expect(flag.get()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(flag.get()).toBe(false);
    // An edit after it clears again later.
    flag.set(true);
    flag.clearAfterFrame(200);
    drawFrame();
    drawFrame();
    expect(flag.get()).toBe(false);
  });
});

describe('signature HTML and picture', () => {
  const sig = (over: Partial<Signature>): Signature => ({ id: 1, name: 'n', html: '<p>Ann</p>', layout: 'left', image: 'data:image/png;base64,QQ==', ...over });

  it.each([
    ['no picture', sig({ image: '' }), '<p>Ann</p>'],
    ['picture kept but layout text', sig({ layout: 'text' }), '<p>Ann</p>'],
    ['left', sig({}), '<table cellpadding="0" cellspacing="0" border="0"><tr><td style="padding-right:14px;vertical-align:top">'
      + '<img src="data:image/png;base64,QQ==" width="96" alt="" style="display:block;border:0"></td>'
      + '<td style="vertical-align:top"><p>Ann</p></td></tr></table>'],
    ['above', sig({ layout: 'above' }), '<div style="margin-bottom:8px"><img src="data:image/png;base64,QQ==" width="160" alt="" '
      + 'style="display:block;border:0"></div><p>Ann</p>'],
  ])('%s', (_, s, want) => {
    expect(signatureHtml(s)).toBe(want);
    expect(hasPicture(s)).toBe(want.includes('<img'));
  });

  it.each([
    [1000, 500, 320, 160],
    [200, 100, 200, 100],
    [500, 1000, 160, 320],
    [321, 7, 320, 7],
    [1001, 333, 320, 106],
    [320, 320, 320, 320],
  ])('%ix%i is drawn %ix%i', (w, h, ww, hh) => {
    expect(scaledSize(w, h)).toEqual({ width: ww, height: hh });
  });

  it('keeps PNG up to 150000 characters, else JPEG', () => {
    const jpeg = vi.fn(() => 'data:image/jpeg;base64,x');
    expect(chooseDataUrl('p'.repeat(150_000), jpeg)).toHaveLength(150_000);
    expect(jpeg).not.toHaveBeenCalled();
    expect(chooseDataUrl('p'.repeat(150_001), jpeg)).toBe('data:image/jpeg;base64,x');
  });
});

describe('signature defaults', () => {
  const list = [
    { id: 1, name: 'A', html: '', layout: 'text', image: '' },
    { id: 2, name: 'B', html: '', layout: 'text', image: '' },
  ] as Signature[];

  it.each([
    [undefined, 1, null],
    [{ accountId: 1, newId: 1, replyId: 1 }, 1, null],
    [{ accountId: 1, newId: 2, replyId: 2 }, 1, 'Uses “B” otherwise'],
    [{ accountId: 1, newId: 1, replyId: 2 }, 3, 'Uses “A” and “B” otherwise'],
    [{ accountId: 1, newId: 9, replyId: null }, 1, null],
  ])('%j shown on %i: %j', (entry, shown, want) => {
    expect(usesOtherwise(entry, shown, list)).toBe(want);
  });

  it.each([
    [undefined, 'new', true, { accountId: 4, newId: 7, replyId: null }],
    [{ accountId: 4, newId: 1, replyId: 2 }, 'reply', true, { accountId: 4, newId: 1, replyId: 7 }],
    [{ accountId: 4, newId: 7, replyId: 2 }, 'new', false, { accountId: 4, newId: null, replyId: 2 }],
  ] as const)('%j %s %s', (entry, kind, checked, want) => {
    expect(withDefault(entry, 4, kind, 7, checked)).toEqual(want);
  });

  it.each([
    [false, 5], [true, 6],
  ])('the composer starts with the default for replies %s', (isReply, want) => {
    expect(defaultSignatureId([{ accountId: 2, newId: 5, replyId: 6 }], 2, isReply)).toBe(want);
    expect(defaultSignatureId([{ accountId: 2, newId: 5, replyId: 6 }], 3, isReply)).toBeNull();
  });
});
