// The window-wide keyboard shortcuts as a pure decision: key press and page
// state in, the action to take out.

export type ShortcutAction =
  | 'compose' | 'reply-all' | 'reply' | 'forward' | 'undo' | 'mark-read' | 'mark-unread'
  | 'delete' | 'archive' | 'flag' | 'next' | 'previous';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  /** The press comes from a text field, text area, drop-down list or editable element. */
  inField: boolean;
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

export const isMacAgent = (userAgent: string) => /mac/i.test(userAgent);

export function shortcutFor(k: KeyPress, s: ShortcutState): ShortcutAction | null {
  if (s.overlayOpen) return null;
  const mod = s.isMac ? k.metaKey : k.ctrlKey;
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  if (mod && key === 'n') return 'compose';
  if (k.inField || s.composerOpen) return null;
  const plain = !k.ctrlKey && !k.altKey && !k.metaKey;
  if (mod) {
    if (key === 'r' && k.shiftKey) return s.hasOpenMessage ? 'reply-all' : null;
    if (key === 'r') return s.hasOpenMessage ? 'reply' : null;
    if (key === 'f') return s.hasOpenMessage ? 'forward' : null;
    if (key === 'z') return s.noticeHasAction ? 'undo' : null;
    if (key === 'q' && !s.isMac) return s.hasTargets ? 'mark-read' : null;
    if (key === 'u') return s.hasTargets ? 'mark-unread' : null;
    return null;
  }
  if (!plain) return null;
  switch (key) {
    case 'Delete':
      return s.hasTargets ? 'delete' : null;
    case 'Backspace':
      return s.hasTargets ? 'archive' : null;
    case 'Insert':
      return s.hasOpenMessage ? 'flag' : null;
    case 'ArrowDown':
      return 'next';
    case 'ArrowUp':
      return 'previous';
    default:
      return null;
  }
}

export function isEditableTarget(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  const tag = t.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable;
}
