// Layers that come and go by themselves over what a person aims at (the
// recipient suggestions, drawn when the core's answer arrives) take only the
// presses made while they showed what they show.
//
// The engine applies a press to the layout as it is when the page gets to
// the press, and a busy page gets to it late: a list drawn in between lay
// under a press aimed at the field it covers and picked a contact. So a
// press made before the layer was on screen goes to what lay under the
// pointer then, and a press made before its content last changed is dropped
// (what it was aimed at is gone).
//
// Both times are the display server's where the window has one: the core
// tells the page each press with the server's stamp ahead of its event, and
// answers the server's time once a frame the page drew is on screen. The
// time a press's event carries is the engine's conversion of that stamp,
// which ran 43-49 ms ahead of the page's own clock on a loaded machine, so
// the page's clock serves only where there is no other (the browser
// preview): there a press's time is compared with the page's clock at the
// layer's first frame.
import { api } from '../api/client';
import type { PressMade } from '../api/types';

export type Verdict = 'take' | 'pass' | 'drop';

/** When a layer was first drawn, and when its present content was, in one clock; null until known. */
export interface Drawn {
  appeared: number | null;
  changed: number | null;
}

interface Layer {
  /** The page's clock, read in the callback of the frame that drew it. */
  page: Drawn;
  /** The display server's, once that frame is on screen; `own` once the core has no such clock to read. */
  display: Drawn | 'own';
  /** The latest request for the display's time of a change: an earlier answer is not for the present content. */
  asked: number;
}

const layers = new WeakMap<Element, Layer>();

/** What a press made at `madeAt` does on a layer drawn at `drawn`, `before` ordering two times of that clock. */
export function pressOnLayer(drawn: Drawn, madeAt: number, before: (a: number, b: number) => boolean): Verdict {
  if (drawn.appeared === null || before(madeAt, drawn.appeared)) return 'pass';
  if (drawn.changed === null || before(madeAt, drawn.changed)) return 'drop';
  return 'take';
}

/**
 * The same on the page's clock, which reads `now`: a time the page cannot
 * place (none, or one in the future of the page's clock) is taken as now.
 */
export function pressOnPageClock(drawn: Drawn, madeAt: number, now: number): Verdict {
  if (!(madeAt > 0) || madeAt > now) return 'take';
  return pressOnLayer(drawn, madeAt, (a, b) => a < b);
}

/**
 * Whether display time `a` comes before `b`. The display server counts
 * milliseconds in 32 bits and starts again after 49.7 days: the earlier of
 * two times is the one less than half the count behind the other.
 */
export function displayBefore(a: number, b: number): boolean {
  return ((a - b) | 0) < 0;
}

/** A time's distance from another on the display's 32-bit count, either way round. */
function displayDistance(a: number, b: number): number {
  return Math.abs(((a - b) % 2 ** 32 + 2 ** 32 + 2 ** 31) % 2 ** 32 - 2 ** 31);
}

/** The event of a press as far as finding it among the presses told is concerned. */
export interface PressEvent {
  clientX: number;
  clientY: number;
  button: number;
  timeStamp: number;
}

/**
 * Which of the presses told (oldest first) `e` is, or -1. Each press is told
 * before its event comes, and the events come in the order of the presses;
 * a press whose event never reaches the window (one inside a mail frame, on
 * a scroll bar) stays among them. Of those where `e` is, the one whose
 * display time lies from `e`'s time as the last press's did (`offset`, when
 * known) is it: the engine converts the one into the other.
 */
export function findPress(told: readonly PressMade[], e: PressEvent, offset: number | null): number {
  let found = -1;
  let distance = Infinity;
  told.forEach((p, i) => {
    if (p.button !== e.button || Math.abs(p.x - e.clientX) > 2 || Math.abs(p.y - e.clientY) > 2) return;
    const d = offset === null ? 0 : displayDistance(e.timeStamp - p.time, offset);
    if (d < distance) {
      found = i;
      distance = d;
    }
  });
  return found;
}

/** The presses told and not yet seen, oldest first; at most this many. */
const told: PressMade[] = [];
const TOLD_KEPT = 32;
let lastOffset: number | null = null;
const pressTimes = new WeakMap<Event, number | null>();

/** The display server's time of the press `e`, or null when none was told for it. */
function displayTimeOf(e: MouseEvent): number | null {
  if (pressTimes.has(e)) return pressTimes.get(e)!;
  const i = findPress(told, e, lastOffset);
  const time = i < 0 ? null : told[i].time;
  if (i >= 0) {
    lastOffset = e.timeStamp - told[i].time;
    told.splice(0, i + 1);
  }
  pressTimes.set(e, time);
  return time;
}

function onAnyPress(e: MouseEvent) {
  displayTimeOf(e);
}

/**
 * Keeps the presses the core tells and finds each press of the window among
 * them; answers the function that stops. Started with the page, before any
 * layer: a press told before a layer was drawn is the one that matters.
 */
export function followPressTimes(): () => void {
  const stop = api.onPressMade((p) => {
    told.push(p);
    if (told.length > TOLD_KEPT) told.splice(0, told.length - TOLD_KEPT);
  });
  window.addEventListener('mousedown', onAnyPress, true);
  return () => {
    stop();
    window.removeEventListener('mousedown', onAnyPress, true);
  };
}

/**
 * Notes that `layer` shows new content from its next drawing on (call it
 * when the layer is laid out, and again each time its content changes).
 */
export function layerChanged(layer: Element) {
  listen();
  const drawn: Layer = layers.get(layer) ??
    { page: { appeared: null, changed: null }, display: { appeared: null, changed: null }, asked: 0 };
  drawn.page.changed = null;
  if (drawn.display !== 'own') drawn.display.changed = null;
  const asked = ++drawn.asked;
  layers.set(layer, drawn);
  requestAnimationFrame(() => {
    const now = performance.now();
    drawn.page.appeared ??= now;
    drawn.page.changed ??= now;
    // The next frame's callback comes once this frame is drawn; the core
    // answers once the window has shown it.
    requestAnimationFrame(() => {
      api.frameShownAt().then(
        (time) => {
          if (drawn.display === 'own') return;
          if (typeof time !== 'number') {
            drawn.display = 'own';
            return;
          }
          drawn.display.appeared ??= time;
          if (drawn.asked === asked) drawn.display.changed = time;
        },
        () => { drawn.display = 'own'; },
      );
    });
  });
}

/** What the press `e` does on the layer drawn at `drawn`. */
function verdictOf(drawn: Layer, e: MouseEvent): Verdict {
  const made = displayTimeOf(e);
  if (made !== null && drawn.display !== 'own') return pressOnLayer(drawn.display, made, displayBefore);
  return pressOnPageClock(drawn.page, e.timeStamp, performance.now());
}

/**
 * The offset in the text field's value nearest to the point `x` (left to
 * right text): where a press there puts the caret.
 */
export function caretAt(field: HTMLInputElement, x: number): number {
  const style = getComputedStyle(field);
  const measure = document.createElement('canvas').getContext('2d');
  const value = field.value;
  if (!measure) return value.length;
  measure.font = style.font;
  const left = field.getBoundingClientRect().left + field.clientLeft + Number.parseFloat(style.paddingLeft) -
    field.scrollLeft;
  let best = value.length;
  let distance = Infinity;
  for (let i = 0; i <= value.length; i++) {
    const d = Math.abs(left + measure.measureText(value.slice(0, i)).width - x);
    if (d < distance) {
      distance = d;
      best = i;
    }
  }
  return best;
}

/** The input types whose caret a press places (and a script can). */
const TEXT_INPUT = /^(?:text|search|url|tel|password)$/;

/** Gives `e`'s press to what lies under the pointer beneath `layer`, as if the layer were not there. */
function passThrough(layer: HTMLElement, e: MouseEvent) {
  const before = layer.style.pointerEvents;
  layer.style.pointerEvents = 'none';
  const under = document.elementFromPoint(e.clientX, e.clientY);
  layer.style.pointerEvents = before;
  if (!(under instanceof HTMLElement)) return;
  if (under instanceof HTMLInputElement && TEXT_INPUT.test(under.type)) {
    under.focus();
    const at = caretAt(under, e.clientX);
    under.setSelectionRange(at, at);
    return;
  }
  if (under instanceof HTMLInputElement || under instanceof HTMLTextAreaElement) {
    under.focus();
    return;
  }
  const editable = under.closest<HTMLElement>('[contenteditable="true"]');
  if (editable) {
    editable.focus();
    const range = document.caretRangeFromPoint?.(e.clientX, e.clientY);
    if (range) {
      const selection = getSelection();
      selection?.removeAllRanges();
      selection?.addRange(range);
    }
    return;
  }
  const target = under.closest<HTMLElement>('button, a[href], input, select, textarea, [role="button"], [tabindex]');
  if (!target) return;
  target.focus();
  // The press's click, when it comes, is the target's.
  const click = (c: MouseEvent) => {
    c.preventDefault();
    c.stopPropagation();
    target.click();
  };
  window.addEventListener('click', click, { capture: true, once: true });
  window.addEventListener('mousedown', () => window.removeEventListener('click', click, true), { capture: true, once: true });
}

function onPress(e: MouseEvent) {
  const target = e.target instanceof Element ? e.target : null;
  let layer: Element | null = target;
  while (layer && !layers.has(layer)) layer = layer.parentElement;
  if (!layer || !(layer instanceof HTMLElement)) return;
  const what = verdictOf(layers.get(layer)!, e);
  if (what === 'take') return;
  e.preventDefault();
  e.stopPropagation();
  if (what === 'pass') passThrough(layer, e);
}

let listening = false;
function listen() {
  if (listening) return;
  listening = true;
  // Before anything of the page's: the layer's own handlers never see such a press.
  window.addEventListener('mousedown', onPress, true);
}
