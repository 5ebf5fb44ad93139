import { useEffect, useState } from 'react';
import { appStore, useApp } from '../store/app';
import { COUNTDOWN_TICK_MS, SENT_LINGER_MS, countdownText, secondsLeft } from './notice';

export function NoticeBar() {
  const toast = useApp((s) => s.toast);
  const dismiss = useApp((s) => s.dismissToast);
  // The clock reading belongs to one notice: a new notice's first frame
  // reads the clock itself instead of the last reading of an older one.
  const [clock, setClock] = useState<{ toastId: number | null; now: number }>({ toastId: null, now: 0 });
  const sendsAt = toast?.sendsAt ?? null;
  const toastId = toast?.id ?? null;

  useEffect(() => {
    if (sendsAt == null) return;
    const read = () => setClock({ toastId, now: Date.now() });
    read();
    const tick = setInterval(read, COUNTDOWN_TICK_MS);
    return () => clearInterval(tick);
  }, [sendsAt, toastId]);

  const now = clock.toastId === toastId ? clock.now : Date.now();
  const left = sendsAt == null ? null : secondsLeft(sendsAt, now);
  const sent = left === 0;
  useEffect(() => {
    if (!sent) return;
    const t = setTimeout(() => {
      if (appStore.getState().toast?.id === toastId) dismiss();
    }, SENT_LINGER_MS);
    return () => clearTimeout(t);
  }, [sent, toastId, dismiss]);

  if (!toast) return null;
  const action = toast.action;
  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-5 z-40 flex justify-center px-4">
      <div
        role="status"
        className="pointer-events-auto flex max-w-[36rem] items-center gap-3 rounded-full border border-edge bg-card py-1.5 pl-5 pr-2 shadow-lg"
      >
        <span className="selectable tabular">{left == null ? toast.text : countdownText(left)}</span>
        {action && !sent && (
          <button
            type="button"
            className="rounded-full px-2 py-1 font-semibold text-brand hover:bg-hover"
            onClick={() => {
              dismiss();
              action.run();
            }}
          >
            {action.label}
          </button>
        )}
        <button
          type="button"
          aria-label="Dismiss"
          title="Dismiss"
          className="inline-flex h-7 w-7 items-center justify-center rounded-full text-ink2 hover:bg-hover"
          onClick={dismiss}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
