// Where the window-wide shortcuts are taken: key presses on the page's own
// window, and key presses inside the mail's frame. Those never reach the
// window's listeners (and the page's listeners on the frame's document never
// fire in WebKitGTK): the core hands the keys the frame left alone to the
// page instead ("unhandled-key"), and engines where those listeners fire give
// them here directly.
import { api } from '../api/client';
import type { UnhandledKey } from '../api/types';
import { appStore, type App as AppStore } from '../store/app';
import { composeHooks } from './compose';
import { isEditableTarget, isMacAgent, shortcutFor, type KeyPress, type ShortcutAction } from './shortcuts';

/** What the views give the shortcuts to act on. */
export const shortcutHooks: { focusSearch: () => void } = {
  focusSearch: () => {},
};

function run(action: ShortcutAction, s: AppStore) {
  const targets = s.targets();
  switch (action) {
    case 'compose':
      return composeHooks.compose();
    case 'search':
      return shortcutHooks.focusSearch();
    case 'reply':
    case 'reply-all':
    case 'forward':
      return composeHooks.reply(action);
    case 'undo':
      return s.toast?.action?.run();
    case 'mark-read':
    case 'mark-unread':
      for (const id of targets) void s.setFlags(id, { unread: action === 'mark-unread' });
      return;
    case 'delete':
      return void s.deleteMessages(targets);
    case 'archive':
      return void s.moveMessages(targets, { role: 'archive' });
    case 'flag':
      if (s.detail && s.detail.id === s.messageId) void s.setFlags(s.detail.id, { flagged: !s.detail.flagged });
      return;
    case 'next':
      return s.step(1);
    case 'previous':
      return s.step(-1);
  }
}

/** Runs the shortcut the key press stands for, if any; true when one ran. */
export function takeShortcut(k: KeyPress): boolean {
  const s = appStore.getState();
  const action = shortcutFor(k, {
    isMac: isMacAgent(navigator.userAgent),
    // The source dialog also rests them, so Delete never acts on a message hidden behind it.
    overlayOpen: s.dialog !== null || s.welcome || s.whatsNew !== null || s.sourceOf !== null,
    composerOpen: s.draft !== null,
    hasOpenMessage: s.messageId !== null,
    hasTargets: s.targets().length > 0,
    noticeHasAction: !!s.toast?.action,
  });
  if (!action) return false;
  run(action, s);
  return true;
}

const pressOf = (e: KeyboardEvent, inField: boolean, inFrame: boolean): KeyPress => ({
  key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, shiftKey: e.shiftKey, inField, inFrame,
});

/** The window's key listener. */
export function onWindowKeyDown(e: KeyboardEvent) {
  if (e.defaultPrevented) return;
  if (takeShortcut(pressOf(e, isEditableTarget(e.target), false))) e.preventDefault();
}

/** A key press inside a mail frame, where the engine lets the page listen to the frame's document. */
export function onFrameKeyDown(e: KeyboardEvent) {
  if (e.defaultPrevented) return;
  if (takeShortcut(pressOf(e, false, true))) e.preventDefault();
}

/** Whether the focus is inside a mail frame: the page's own document then has the frame as its focused element. */
export const focusInMailFrame = () => document.activeElement instanceof HTMLIFrameElement;

/**
 * A key press the engine did not take, handed over by the core. The page's
 * window saw it already unless it was pressed inside a mail frame.
 */
export function onUnhandledKey(k: UnhandledKey) {
  if (!focusInMailFrame()) return;
  takeShortcut({
    key: k.key, ctrlKey: k.ctrl, metaKey: k.meta, altKey: k.alt, shiftKey: k.shift, inField: false, inFrame: true,
  });
}

/** Listens for the window-wide shortcuts wherever the focus is; answers the function that stops. */
export function listenForShortcuts(): () => void {
  window.addEventListener('keydown', onWindowKeyDown);
  const stop = api.onUnhandledKey(onUnhandledKey);
  return () => {
    window.removeEventListener('keydown', onWindowKeyDown);
    stop();
  };
}
