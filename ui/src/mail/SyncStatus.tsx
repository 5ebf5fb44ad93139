// The sync status button at the foot of the sidebar and its pop-up.
import { CircleAlert, CircleCheck, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useApp } from '../store/app';
import { Button } from '../controls/controls';
import { statusText, syncSummary } from '../lib/syncStatus';

const icon = { size: 16, strokeWidth: 1.6, 'aria-hidden': true } as const;
const POPUP_WIDTH = 340;
const GAP = 4;

function Popup({ anchor, owner, onClose }: { anchor: DOMRect; owner: HTMLElement | null; onClose: () => void }) {
  const accounts = useApp((s) => s.accounts);
  const progress = useApp((s) => s.progress);
  const syncNow = useApp((s) => s.syncNow);
  const setDialog = useApp((s) => s.setDialog);
  const box = useRef<HTMLDivElement>(null);
  const anyError = accounts.some((a) => progress[a.id]?.phase === 'error');

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      // The button's own press toggles it instead.
      if (box.current && !box.current.contains(t) && !owner?.contains(t)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose, owner]);

  // Always above the button; when the window is too short, the pop-up scrolls.
  const bottom = window.innerHeight - anchor.top + GAP;
  return (
    <div
      ref={box}
      role="dialog"
      aria-label="Sync status"
      className="fixed z-30 overflow-y-auto rounded-[10px] border border-edge bg-card p-3 shadow-xl"
      style={{
        left: anchor.left,
        bottom,
        width: Math.min(POPUP_WIDTH, window.innerWidth - 16),
        maxHeight: Math.max(120, anchor.top - GAP - 8),
      }}
    >
      <h2 className="mb-2 font-semibold">Sync status</h2>
      {accounts.length === 0 ? (
        <p className="text-ink2">No accounts yet.</p>
      ) : (
        <ul className="mb-3 flex flex-col gap-2">
          {accounts.map((a) => {
            const p = progress[a.id];
            const error = p?.phase === 'error';
            return (
              <li key={a.id} className="flex items-start gap-2">
                <span className={`mt-0.5 ${error ? 'text-danger' : 'text-ink2'}`}>
                  {error ? <CircleAlert {...icon} /> : !p || p.phase === 'idle' ? <CircleCheck {...icon} /> : <RefreshCw {...icon} />}
                </span>
                <span className="min-w-0 flex-1">
                  <span className="selectable block truncate text-ink">{a.address}</span>
                  <span className={`selectable block text-[13px] ${error ? 'text-danger' : 'text-ink2'}`}>
                    {p ? statusText(p) : 'Waiting…'}
                  </span>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="flex gap-2">
        <Button onClick={() => void syncNow()}>Sync now</Button>
        {anyError && (
          <Button
            onClick={() => {
              onClose();
              setDialog('settings', 'accounts');
            }}
          >
            Account settings
          </Button>
        )}
      </div>
    </div>
  );
}

export function SyncStatus() {
  const accounts = useApp((s) => s.accounts);
  const progress = useApp((s) => s.progress);
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const { kind, text } = syncSummary(accounts, progress);
  const close = useCallback(() => setAnchor(null), []);

  return (
    <>
      <button
        ref={button}
        type="button"
        title={`${text}. Click to see each account.`}
        aria-haspopup="dialog"
        aria-expanded={anchor !== null}
        onClick={() => setAnchor(anchor ? null : button.current!.getBoundingClientRect())}
        className={`flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-[13px] hover:bg-hover ${
          kind === 'error' ? 'text-danger' : 'text-ink3'
        }`}
      >
        {kind === 'error' ? <CircleAlert {...icon} /> : kind === 'busy' ? <RefreshCw {...icon} className="animate-spin" /> : <CircleCheck {...icon} />}
        <span aria-live="polite" className="min-w-0 flex-1 truncate">{text}</span>
      </button>
      {anchor && <Popup anchor={anchor} owner={button.current} onClose={close} />}
    </>
  );
}
