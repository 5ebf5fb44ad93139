// Where the keyboard focus goes when the store's dialogs open and close. One
// dialog may replace another (Settings opens the add-account dialog, and its
// "Settings" link goes back): the dialog shown last keeps the focus it took,
// and only once no dialog is left does the focus return to the element that
// opened the first one.
import { useEffect } from 'react';
import { appStore } from '../store/app';

function followDialogs(store = appStore): () => void {
  let opener: Element | null = null;
  return store.subscribe((now, before) => {
    if (now.dialog === before.dialog) return;
    if (before.dialog === null) {
      // Read before the dialog draws and takes the focus.
      opener = document.activeElement;
      return;
    }
    if (now.dialog !== null) return;
    const back = opener;
    opener = null;
    if (back instanceof HTMLElement && back.isConnected) back.focus();
  });
}

/** Follows the store's dialogs while the calling component is shown. */
export function useDialogFocus(): void {
  useEffect(() => followDialogs(), []);
}
