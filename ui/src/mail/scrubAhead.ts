// Message bodies scrubbed while the page is idle, as the list fetches them
// ahead, so that opening one needs no scrub: for a newsletter of a megabyte
// the parse and the scrub take some 40 ms on a current desktop.
//
// A body scrubbed ahead is handed over once, to the message when it opens,
// which keeps it while it is shown; opening it again later scrubs again.
import type { MessageDetail } from '../api/types';
import { appStore, watchPrefetch } from '../store/app';
import { whenIdle } from '../lib/idle';
import { scrubForFrame, type FrameBody } from './frameDocument';

/** Larger bodies are scrubbed when opened: their scrub would hold up the idle page too long at once. */
export const AHEAD_MAX_CHARS = 2_000_000;
/**
 * The bodies kept scrubbed ahead at most, in number and in characters of
 * HTML: as many as the list fetches ahead when it opens.
 */
const AHEAD_COUNT = 12;
const AHEAD_TOTAL_CHARS = 12_000_000;

interface Entry {
  detail: MessageDetail;
  removeTrackers: boolean;
  base: string;
  result: FrameBody;
  /** The number of the request that asked for it. */
  asked: number;
}

const ready = new Map<number, Entry>();
const waiting = new Map<number, { detail: MessageDetail; asked: number }>();
const watchers = new Set<(id: number) => void>();
let requests = 0;
let scheduled = false;

const removeTrackersNow = () => appStore.getState().settings.block_trackers !== 'off';

/**
 * Makes room for a body of `chars`: entries asked for before the last
 * AHEAD_COUNT requests go, oldest first; the more recent ones stay (the list
 * asks for the messages it shows first before those further down).
 */
function makeRoom(chars: number): boolean {
  const fits = () => {
    let held = chars;
    for (const e of ready.values()) held += (e.detail.html ?? '').length;
    return ready.size < AHEAD_COUNT && held <= AHEAD_TOTAL_CHARS;
  };
  for (const [id, e] of ready) {
    if (fits()) return true;
    if (e.asked <= requests - AHEAD_COUNT) ready.delete(id);
  }
  return fits();
}

function scrubNext() {
  scheduled = false;
  const next = waiting.entries().next();
  if (next.done) return;
  const [id, { detail, asked }] = next.value;
  waiting.delete(id);
  const html = detail.html ?? '';
  // The open message is scrubbed by its pane.
  if (appStore.getState().messageId !== id && makeRoom(html.length)) {
    const removeTrackers = removeTrackersNow();
    const base = location.href;
    const result = scrubForFrame(html, removeTrackers, base);
    ready.set(id, { detail, removeTrackers, base, result, asked });
    watchers.forEach((w) => w(id));
  }
  schedule();
}

function schedule() {
  if (scheduled || waiting.size === 0) return;
  scheduled = true;
  whenIdle(scrubNext);
}

export function scrubAhead(detail: MessageDetail) {
  if (!detail.html || detail.html.length > AHEAD_MAX_CHARS || ready.has(detail.id)) return;
  waiting.set(detail.id, { detail, asked: ++requests });
  schedule();
}

/**
 * A body scrubbed ahead, left in place (the same object `scrubbedBody` hands
 * over when the message opens, so the mail frame can lay it out ahead),
 * with the message it belongs to.
 */
export function peekScrubbed(id: number, removeTrackers: boolean, base: string): { detail: MessageDetail; scrubbed: FrameBody } | null {
  const e = ready.get(id);
  return e && e.removeTrackers === removeTrackers && e.base === base ? { detail: e.detail, scrubbed: e.result } : null;
}

/** Calls `watch` with the message each time a body has been scrubbed ahead; answers how to stop. */
export function watchScrubbedAhead(watch: (id: number) => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

/** The message's body scrubbed for the frame: taken from those scrubbed ahead, or scrubbed now. */
export function scrubbedBody(id: number, html: string, removeTrackers: boolean, base: string): FrameBody {
  waiting.delete(id);
  const e = ready.get(id);
  ready.delete(id);
  if (e && e.detail.html === html && e.removeTrackers === removeTrackers && e.base === base) return e.result;
  return scrubForFrame(html, removeTrackers, base);
}

watchPrefetch(scrubAhead);
