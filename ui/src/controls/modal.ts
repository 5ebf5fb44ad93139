// The keyboard of the page's modal dialogs, one mechanism for all of them.
// Open dialogs form a stack in the order they opened (a dialog opened from
// another lies over it): only the top one takes Tab, Shift+Tab and Escape,
// wherever the focus is. Tab and Shift+Tab go round inside it and never reach
// the window behind; Escape closes it alone. When it closes, the focus goes
// back to the element that opened it, or, when that is gone, into the dialog
// now on top.
import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';

interface Layer {
  box: RefObject<HTMLElement | null>;
  /** Null for a dialog that Escape does not close. */
  close: RefObject<(() => void) | null>;
  /** What had the focus before it opened. */
  opener: Element | null;
}

const layers: Layer[] = [];
// The opener handed back by the dialog that closed last: a dialog that replaces
// another in one drawing was opened from an element that is gone by now.
let handedBack: Element | null = null;

const TABBABLE = 'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable]:not([contenteditable="false"])';

/** The elements Tab stops at inside the box, in order. */
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter((e) => {
    if (e.tabIndex < 0 || (e as HTMLInputElement).disabled || (e as HTMLInputElement).type === 'hidden') return false;
    if (e.closest('[inert]')) return false;
    // Of a group of radio buttons, Tab stops at the chosen one (the first while none is).
    const radio = e as HTMLInputElement;
    if (radio.type === 'radio' && radio.name && !radio.checked) {
      const group = [...box.querySelectorAll<HTMLInputElement>('input[type=radio]')].filter((r) => r.name === radio.name);
      if (group.some((r) => r.checked) || group[0] !== radio) return false;
    }
    // Without a layout engine (the unit tests) every element counts as shown.
    return typeof e.checkVisibility !== 'function' || e.checkVisibility({ visibilityProperty: true });
  });
}

/**
 * Whether the key is Tab, with or without Shift. WebKitGTK names Shift+Tab by
 * the key symbol the keyboard sends for it (ISO_Left_Tab), which it does not
 * know: the key reads "Unidentified", only its code says "Tab".
 */
export function isTabKey(e: Pick<KeyboardEvent, 'key' | 'code'>): boolean {
  return e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
}

function onKey(e: KeyboardEvent) {
  const top = layers[layers.length - 1];
  const box = top?.box.current;
  if (!box || e.defaultPrevented || e.isComposing) return;
  if (e.key === 'Escape') {
    const close = top.close.current;
    if (!close) return;
    // Nothing under the dialog sees it: not the dialog beneath, not the window's shortcuts.
    e.preventDefault();
    e.stopPropagation();
    close();
    return;
  }
  if (!isTabKey(e) || e.altKey || e.ctrlKey || e.metaKey) return;
  const stops = tabStops(box);
  const at = document.activeElement;
  const inside = at instanceof HTMLElement && at !== box && box.contains(at);
  if (stops.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  let to: HTMLElement | null = null;
  if (!inside) to = e.shiftKey ? last : first;
  else if (e.shiftKey && at === first) to = last;
  else if (!e.shiftKey && at === last) to = first;
  if (!to) return;
  e.preventDefault();
  to.focus();
}

function push(layer: Layer) {
  if (layers.length === 0) window.addEventListener('keydown', onKey, true);
  layers.push(layer);
}

function remove(layer: Layer) {
  const i = layers.indexOf(layer);
  if (i < 0) return;
  const wasTop = i === layers.length - 1;
  layers.splice(i, 1);
  if (layers.length === 0) window.removeEventListener('keydown', onKey, true);
  handedBack = layer.opener;
  if (!wasTop) return;
  // Once the dialog has left the document (a dialog that is only drawn again
  // stays), and unless something has taken the focus meanwhile (a dialog
  // that replaced it, or the closing code itself).
  const box = layer.box.current;
  queueMicrotask(() => {
    if (box?.isConnected) return;
    const at = document.activeElement;
    if (at && at !== document.body) return;
    const under = layers[layers.length - 1]?.box.current ?? null;
    const opener = layer.opener;
    if (opener instanceof HTMLElement && opener.isConnected && (!under || under.contains(opener))) opener.focus();
    else under?.focus();
  });
}

/**
 * Makes the element a modal dialog's box: it keeps Tab inside, Escape calls
 * `close` (unless it is null), and closing hands the focus back. The box
 * should be focusable itself (tabIndex -1): it takes the focus when nothing
 * inside it has it.
 */
export function useModal(box: RefObject<HTMLElement | null>, close: (() => void) | null): void {
  // Read while drawing, before any field of the dialog takes the focus.
  const [opened] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  const closeRef = useLatest(close);
  useLayoutEffect(() => {
    const layer: Layer = { box, close: closeRef, opener: opened?.isConnected ? opened : handedBack };
    push(layer);
    return () => remove(layer);
  }, [box, closeRef, opened]);
  useEffect(() => {
    const el = box.current;
    if (el && !el.contains(document.activeElement)) el.focus();
  }, [box]);
}

function useLatest<T>(value: T): RefObject<T> {
  const [ref] = useState(() => ({ current: value }));
  ref.current = value;
  return ref;
}
