// The settings dialog, with its pages, in a chunk of its own: the first drawing
// never shows it. The chunk is fetched once the first rows are drawn, so the
// dialog opens at once later, or at the first opening if that comes sooner.
// Loaded by hand rather than through a suspense boundary, whose reveal is held
// back by a fixed delay.
import { useEffect, useState } from 'react';
import { useApp } from '../store/app';
import { afterFirstDrawing } from '../store/firstDrawing';

type Dialog = typeof import('./SettingsDialog').SettingsDialog;

let loaded: Dialog | null = null;
let loading: Promise<Dialog> | null = null;

function loadDialog(): Promise<Dialog> {
  loading ??= import('./SettingsDialog').then(
    (m) => (loaded = m.SettingsDialog),
    (e) => {
      // The next opening tries again.
      loading = null;
      throw e;
    },
  );
  return loading;
}

export function SettingsSlot() {
  const open = useApp((s) => s.dialog === 'settings');
  const [Dialog, setDialog] = useState<{ component: Dialog } | null>(loaded && { component: loaded });
  useEffect(() => {
    if (Dialog) return;
    let live = true;
    (open ? loadDialog() : afterFirstDrawing().then(loadDialog)).then(
      (component) => { if (live) setDialog({ component }); },
      (e) => { if (live) console.error('the settings could not be loaded', e); },
    );
    return () => { live = false; };
  }, [Dialog, open]);
  return Dialog ? <Dialog.component /> : null;
}
