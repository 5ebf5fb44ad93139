import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { appStore, useApp } from '../store/app';
import { COUNTDOWN_TICK_MS, NOTICE_ROOM, SENT_LINGER_MS, countdownText, secondsLeft } from './notice';

/** Space left clear above the notice, so nothing the user acts with sits against it. */
const ROOM_GAP_PX = 12;

/**
 * While a notice that stays until the user acts is up (a held or a scheduled
 * message), the window's panes and dialogs end above it: a notice that waits
 * for the user must not cover what they act with, such as the quick reply's
 * Send at the bottom of the reading pane. A passing notice goes on floating
 * over them, so the panes do not jump for every short message.
 */
function useNoticeRoom(bar: RefObject<HTMLDivElement | null>, stays: boolean, toastId: number | null) {
  useLayoutEffect(() => {
    const root = document.documentElement;
    const el = bar.current;
    if (!stays || !el) {
      root.style.removeProperty(NOTICE_ROOM);
      return;
    }
    // From the notice's top edge to the bottom of the window: the notice is
    // anchored there, so only its own height changes this.
    const measure = () => root.style.setProperty(NOTICE_ROOM, `${Math.ceil(innerHeight - el.getBoundingClientRect().top) + ROOM_GAP_PX}px`);
    measure();
    // Without a layout engine (the unit tests) there is nothing to watch.
    const watch = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    watch?.observe(el);
    return () => {
      watch?.disconnect();
      root.style.removeProperty(NOTICE_ROOM);
    };
  }, [bar, stays, toastId]);
}

export function NoticeBar() {
  const toast = useApp((s) => s.toast);
  const dismiss = useApp((s) => s.dismissToast);
  // The clock reading belongs to one notice: a new notice's first frame
  // reads the clock itself instead of the last reading of an older one.
  const [clock, setClock] = useState<{ toastId: number | null; now: number }>({ toastId: null, now: 0 });
  const sendsAt = toast?.sendsAt ?? null;
  const toastId = toast?.id ?? null;
  const stays = useApp((s) => s.standing.length > 0);
  const bar = useRef<HTMLDivElement>(null);
  useNoticeRoom(bar, stays && toast !== null, toastId);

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
        ref={bar}
        role="status"
        className="pointer-events-auto flex max-w-[36rem] items-center gap-3 rounded-full border border-edge bg-card py-1.5 pl-5 pr-2 shadow-lg"
      >
        <span className="selectable tabular">{left == null ? toast.text : countdownText(left)}</span>
        {action && !sent && (
          <button
            type="button"
            className="shrink-0 whitespace-nowrap rounded-full px-2 py-1 font-semibold text-brand hover:bg-hover"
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
