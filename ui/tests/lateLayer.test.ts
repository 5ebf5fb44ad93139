// @vitest-environment jsdom
// A layer drawn by itself over what a person aims at (the recipient
// suggestions) judges each press in the display server's clock where the core
// tells it: a press made before the layer was on screen passes to what lies
// under it, also when the press's own event carries a time the page's clock
// places after the layer's first frame.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PressMade } from '../src/api/types';

const core = vi.hoisted(() => ({
  told: null as ((p: PressMade) => void) | null,
  shown: [] as { resolve: (t: number | null) => void; reject: (e: unknown) => void }[],
}));

vi.mock('../src/api/client', () => ({
  api: {
    onPressMade: (callback: (p: PressMade) => void) => {
      core.told = callback;
      return () => { core.told = null; };
    },
    frameShownAt: () => new Promise<number | null>((resolve, reject) => core.shown.push({ resolve, reject })),
  },
}));

const { displayBefore, findPress, followPressTimes, layerChanged, pressOnLayer } = await import('../src/controls/lateLayer');

describe('the display clock', () => {
  const top = 2 ** 32;
  it.each([
    ['an earlier time', 1000, 1040, true],
    ['the same time', 1040, 1040, false],
    ['a later time', 1041, 1040, false],
    ['a time just before the count starts again', top - 5, 3, true],
    ['a time just after it started again', 3, top - 5, false],
  ])('%s comes before another or not', (_what, a, b, want) => {
    expect(displayBefore(a, b)).toBe(want);
  });

  // The list appeared at 4294967290 on the display's count, which then starts
  // again, and shows its present suggestions since 20.
  it.each([
    ['made before the list was on screen', top - 30, 'pass'],
    ['made while it showed other suggestions', 4, 'drop'],
    ['made while it showed them', 21, 'take'],
  ] as const)('a press %s, across the count starting again', (_what, made, want) => {
    expect(pressOnLayer({ appeared: top - 6, changed: 20 }, made, displayBefore)).toBe(want);
  });
});

describe('finding a press among those told', () => {
  const told = (time: number, x: number, y: number, button = 0): PressMade => ({ time, x, y, button });
  const at = (clientX: number, clientY: number, timeStamp: number, button = 0) => ({ clientX, clientY, timeStamp, button });
  it.each([
    ['the one at its place', [told(100, 10, 10), told(200, 50, 60)], at(50, 61, 9000), null, 1],
    ['none at its place', [told(100, 10, 10)], at(50, 60, 9000), null, -1],
    ['none of its button', [told(100, 50, 60, 2)], at(50, 60, 9000), null, -1],
    // A press inside a mail frame at the same place stayed among them; the
    // engine's time for the press lies from the display's as the last one did.
    ['the one whose time fits, of two at its place', [told(100, 50, 60), told(2100, 50, 60)], at(50, 60, 7100), 5000, 1],
    ['the first, of two at its place, before any fitted', [told(100, 50, 60), told(2100, 50, 60)], at(50, 60, 7100), null, 0],
    ['the one whose time fits across the count starting again',
      [told(2 ** 32 - 900, 50, 60), told(100, 50, 60)], at(50, 60, 5100), 5000, 1],
  ])('answers %s', (_what, list, e, offset, want) => {
    expect(findPress(list, e, offset)).toBe(want);
  });
});

describe('a suggestion list over a field', () => {
  let stop: () => void;
  let field: HTMLInputElement;
  let list: HTMLUListElement;
  let picked: number;

  let asked: FrameRequestCallback[] = [];
  beforeEach(() => {
    asked = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => asked.push(f));
    stop = followPressTimes();
    field = document.createElement('input');
    list = document.createElement('ul');
    const option = document.createElement('li');
    option.addEventListener('mousedown', () => picked++);
    list.append(option);
    document.body.append(field, list);
    picked = 0;
    // What lies under the list where it is pressed.
    document.elementFromPoint = () => field;
    HTMLCanvasElement.prototype.getContext = () => null;
  });
  afterEach(() => {
    stop();
    document.body.replaceChildren();
    vi.unstubAllGlobals();
    core.shown = [];
  });

  // Draws the frames asked for and the next ones they ask for, then lets the answers arrive.
  const frames = async () => {
    for (let frame = 0; frame < 2; frame++) asked.splice(0).forEach((f) => f(performance.now()));
    await new Promise((r) => setTimeout(r, 0));
  };
  // The list laid out; its frames drawn, and the core's answer `time` once it is on screen.
  const drawn = async (time: number | null) => {
    layerChanged(list);
    await frames();
    expect(core.shown).toHaveLength(1);
    core.shown.shift()!.resolve(time);
    await frames();
  };
  // A press on the list at (40, 50), told by the core with `time` (or not told).
  const press = (time: number | null) => {
    if (time !== null) core.told!({ time, x: 40, y: 50, button: 0 });
    list.firstChild!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
  };

  it('passes a press made before it was on screen to the field under it, and takes one made after', async () => {
    // Both presses reach the page after the list's first frame: by the page's
    // clock both were made after it.
    await drawn(70_000);
    press(69_990);
    expect(picked).toBe(0);
    expect(document.activeElement).toBe(field);
    press(70_010);
    expect(picked).toBe(1);
  });

  it('passes a press while the time of its first frame is not yet known, and drops one while new content is not', async () => {
    layerChanged(list);
    await frames();
    press(80_000);
    expect(picked).toBe(0);
    expect(core.shown).toHaveLength(1);
    core.shown.shift()!.resolve(80_005);
    await frames();
    press(80_010);
    expect(picked).toBe(1);
    // New suggestions: a press before their time is known does nothing at all.
    layerChanged(list);
    press(80_020);
    expect(picked).toBe(1);
    await frames();
    core.shown.shift()!.resolve(80_030);
    await frames();
    press(80_025);
    expect(picked).toBe(1);
    press(80_040);
    expect(picked).toBe(2);
  });

  it("keeps to the page's clock for a press not told, and where the core has no clock to read", async () => {
    await drawn(90_000);
    press(null);
    expect(picked).toBe(1);
    const other = document.createElement('ul');
    other.append(list.firstChild!);
    list.replaceWith(other);
    list = other;
    await drawn(null);
    press(1);
    expect(picked).toBe(2);
  });
});
