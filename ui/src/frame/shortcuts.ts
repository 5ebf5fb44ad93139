// The window-wide keyboard shortcuts as a pure decision: key press and page
// state in, the action to take out. The table below is the one list of them:
// the window's key handler and the keys the core hands over from the mail's
// frame both go through it, and the core holds back the input typed after
// any key of it until the page has had that key (checked against
// tests/fixtures/window-keys.json on both sides).

export type ShortcutAction =
  | 'compose' | 'search' | 'reply-all' | 'reply' | 'forward' | 'undo' | 'mark-read' | 'mark-unread'
  | 'delete' | 'archive' | 'flag' | 'next' | 'previous';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  /** The press comes from a text field, text area, drop-down list or editable element. */
  inField: boolean;
  /** The press comes from the mail's frame, which scrolls the mail with the arrow keys itself. */
  inFrame?: boolean;
}

export interface ShortcutState {
  isMac: boolean;
  /** A dialog, the welcome screens, the notes on what is new or the source dialog is open. */
  overlayOpen: boolean;
  composerOpen: boolean;
  hasOpenMessage: boolean;
  hasTargets: boolean;
  noticeHasAction: boolean;
}

export interface Shortcut {
  /** The key as keyboard events name it; a letter in lower case. */
  key: string;
  /** Held with Mod (Command on a Mac, else Ctrl) and without Alt; otherwise without Ctrl, Alt or Meta. */
  mod: boolean;
  /** Held with Shift too (elsewhere Shift is not looked at). */
  shift?: boolean;
  action: ShortcutAction;
  /** Also from a text field and with the composer open. */
  anywhere?: boolean;
  /** Left to the system where Mod is Command. */
  notOnMac?: boolean;
  /** A key the mail's frame uses itself: it scrolls the mail there. */
  frameScrolls?: boolean;
  /** What it acts on has to be there. */
  needs?: (s: ShortcutState) => boolean;
}

const openMessage = (s: ShortcutState) => s.hasOpenMessage;
const targets = (s: ShortcutState) => s.hasTargets;

/** In their order: the first whose keys match decides. */
export const SHORTCUTS: readonly Shortcut[] = [
  { key: 'n', mod: true, action: 'compose', anywhere: true },
  { key: 'k', mod: true, action: 'search', anywhere: true },
  { key: 'e', mod: true, action: 'search', anywhere: true },
  { key: 'r', mod: true, shift: true, action: 'reply-all', needs: openMessage },
  { key: 'r', mod: true, action: 'reply', needs: openMessage },
  { key: 'f', mod: true, action: 'forward', needs: openMessage },
  { key: 'z', mod: true, action: 'undo', needs: (s) => s.noticeHasAction },
  { key: 'q', mod: true, action: 'mark-read', notOnMac: true, needs: targets },
  { key: 'u', mod: true, action: 'mark-unread', needs: targets },
  { key: 'Delete', mod: false, action: 'delete', needs: targets },
  { key: 'Backspace', mod: false, action: 'archive', needs: targets },
  { key: 'Insert', mod: false, action: 'flag', needs: openMessage },
  { key: 'ArrowDown', mod: false, action: 'next', frameScrolls: true },
  { key: 'ArrowUp', mod: false, action: 'previous', frameScrolls: true },
];

export const isMacAgent = (userAgent: string) => /mac/i.test(userAgent);

function matches(row: Shortcut, k: KeyPress, isMac: boolean): boolean {
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  if (key !== row.key) return false;
  if (!row.mod) return !k.ctrlKey && !k.altKey && !k.metaKey;
  const mod = isMac ? k.metaKey : k.ctrlKey;
  return mod && !k.altKey && (!row.shift || k.shiftKey);
}

export function shortcutFor(k: KeyPress, s: ShortcutState): ShortcutAction | null {
  if (s.overlayOpen) return null;
  const row = SHORTCUTS.find((r) => matches(r, k, s.isMac));
  if (!row) return null;
  if (!row.anywhere && (k.inField || s.composerOpen)) return null;
  if (row.frameScrolls && k.inFrame) return null;
  if (row.notOnMac && s.isMac) return null;
  if (row.needs && !row.needs(s)) return null;
  return row.action;
}

export function isEditableTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  const tag = t.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable;
}
