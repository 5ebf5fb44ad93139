// Layers that come and go by themselves over what a person aims at (the
// recipient suggestions, drawn when the core's answer arrives) take only the
// presses made while they showed what they show.
//
// The engine applies a press to the layout as it is when the page gets to
// the press, and a busy page gets to it late: a list drawn in between lay
// under a press aimed at the field it covers and picked a contact. A press
// carries the time it was made (its `timeStamp`), so a press made before the
// layer was drawn goes to what lay under the pointer then, and a press made
// before its content last changed is dropped (what it was aimed at is gone).

interface Drawn {
  /** When the layer was first drawn, and when its present content was; Infinity until it is. */
  appeared: number;
  changed: number;
}

const layers = new WeakMap<Element, Drawn>();

/**
 * Notes that `layer` shows new content from its next drawing on (call it
 * when the layer is laid out, and again each time its content changes).
 */
export function layerChanged(layer: Element) {
  listen();
  const first = !layers.has(layer);
  const drawn = layers.get(layer) ?? { appeared: Infinity, changed: Infinity };
  drawn.changed = Infinity;
  layers.set(layer, drawn);
  requestAnimationFrame(() => {
    const now = performance.now();
    if (first) drawn.appeared = Math.min(drawn.appeared, now);
    drawn.changed = Math.min(drawn.changed, now);
  });
}

/** What a press made at `madeAt` does on the layer: nothing unusual, pass through it, or nothing at all. */
export function pressOnLayer(drawn: Drawn, madeAt: number, now: number): 'take' | 'pass' | 'drop' {
  // A time the page cannot place (none, or one in the future of the page's
  // clock) is taken as now.
  if (!(madeAt > 0) || madeAt > now) return 'take';
  if (madeAt < drawn.appeared) return 'pass';
  if (madeAt < drawn.changed) return 'drop';
  return 'take';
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
  const what = pressOnLayer(layers.get(layer)!, e.timeStamp, performance.now());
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
