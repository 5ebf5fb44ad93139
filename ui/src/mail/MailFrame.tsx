// The message's HTML in a sandboxed frame that runs no script and loads only
// what its content security policy allows. Links lead to the link page: in
// the application the shell stops the frame on its way there and the page
// opens the address (frameLinks.ts), so the mail is never made anew for a
// link; a frame that did land there (an engine without that shell) opens the
// address from its load event and shows the message again. (In WebKitGTK the
// page's listeners on the frame's document never fire; the click and key
// listeners below only help engines where they do.)
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { errorText } from '../api/client';
import { whenIdle } from '../lib/idle';
import { isFollowable } from '../lib/links';
import { appStore, nextInOrder, useApp } from '../store/app';
import { Button } from '../controls/controls';
import {
  alwaysAllowed, frameDocument, imageSenders, linkFromHash, LINK_PAGE, picturesShownAtOnce, senderKey,
  type PreparedBody,
} from './frameDocument';
import { openLink } from './composeActions';
import { onFrameKeyDown } from '../frame/windowKeys';
import { afterDrawing, fillDocument, type Filling } from './frameFill';
import { peekScrubbed, watchScrubbedAhead } from './scrubAhead';

const START_HEIGHT = 120;
/** On the frame's body while it leaves room under wide mail (the frame document's style gives the room). */
const WIDE = 'data-wide';
/** On the frame's root while the document scrolls: mail that grows with the frame, left taller than it. */
const SCROLLS = 'data-scrolls';

const contentHeight = (d: Document) => Math.ceil(d.documentElement.getBoundingClientRect().height);
const DARK_QUERY = '(prefers-color-scheme: dark)';

function subscribeScheme(cb: () => void) {
  const q = window.matchMedia(DARK_QUERY);
  q.addEventListener('change', cb);
  return () => q.removeEventListener('change', cb);
}

/** Whether the page shows its dark theme: chosen, or the desktop's preference when none is chosen. */
function useDarkTheme(theme: string | undefined): boolean {
  const systemDark = useSyncExternalStore(subscribeScheme, () => window.matchMedia(DARK_QUERY).matches);
  return theme === 'dark' || (theme !== 'light' && systemDark);
}

function writeImageSenders(list: string[]) {
  appStore.getState().setSetting('image_senders', JSON.stringify(list))
    .catch((e) => appStore.getState().showToast(errorText(e)));
}

/** A frame's document as filled: which message it holds, how far it is filled, who follows its height. */
interface Shown {
  doc: Document;
  /** The message it holds; null once emptied (no message with HTML is open). */
  id: number | null;
  content: HTMLElement | null;
  filling: Filling;
  observer: ResizeObserver;
  /**
   * The content's height measured right after the frame was last made that
   * tall, or null before. Content sized by the viewport (vh, vmax) grows with
   * the frame: measuring this height again means that nothing but the
   * frame's own height has changed since, and the frame stays as it is.
   */
  settled: number | null;
}

/**
 * Brings the frame's document back to its top and left edge: the frames are
 * kept from message to message, and the body's sideways scroll and the
 * document's own would otherwise stay where the message before left them.
 */
function toStart(d: Document) {
  d.body.scrollTo(0, 0);
  d.documentElement.scrollTo(0, 0);
}

/**
 * WebKitGTK takes note of what scrolls inside a frame when that is laid out,
 * and leaves out what a frame hidden or inert then holds: mail laid out ahead
 * did not scroll sideways under the wheel once its frame came to the front.
 * Laying the body's overflow out again, with the frame shown, has it noted.
 */
function wakeScrolling(f: HTMLIFrameElement, d: Document) {
  f.getBoundingClientRect(); // the page's own layout first: the frame is shown now
  d.body.style.overflowX = 'hidden';
  void d.body.scrollWidth;
  d.body.removeAttribute('style');
  void d.body.scrollWidth;
}

type Slot = 0 | 1;
const SLOTS: readonly Slot[] = [0, 1];
const other = (slot: Slot): Slot => (slot === 0 ? 1 : 0);

const isParsed = (d: Document | null | undefined): d is Document =>
  !!d && d.location.href === 'about:srcdoc' && d.readyState !== 'loading' && !!d.body;

// Two frames take turns. The one in front shows the open message; the other,
// hidden and inert, lays out the message the list opens next while the page
// is idle (when its body has been scrubbed ahead), so that opening it only
// brings that frame to the front: a newsletter's layout costs the engine
// more than everything else in opening it. The frame behind is always under
// the strict policy (no remote images), and is used only for a message that
// the same policy applies to when it opens: one whose sender's pictures are
// always shown is not laid out there at all.
export function MailFrame({ id, body: prepared, note, sender, senderConfirmed }: {
  /** The message shown (null: none is open); the frames are kept from one message to the next and refilled. */
  id: number | null;
  /**
   * The scrubbed body with its links rewritten (`scrubForFrame`); null while
   * no message with HTML is open: the frames stay, the one in front hidden,
   * so the next message can still be laid out ahead.
   */
  body: PreparedBody | null;
  note: string | null;
  sender: string;
  senderConfirmed: boolean;
}) {
  const font = useApp((s) => s.settings.font);
  const size = useApp((s) => s.settings.text_size);
  const theme = useApp((s) => s.settings.theme);
  const senders = useApp((s) => s.settings.image_senders);
  const systemFont = useApp((s) => s.systemFont);
  const dark = useDarkTheme(theme);
  // "Show images" holds while the message it was pressed on stays open
  // (opened again, the message is scrubbed again: a new body).
  const [shownFor, setShownFor] = useState<PreparedBody | null>(null);
  const [rounds, setRounds] = useState<[number, number]>([0, 0]);
  // Both frames are made once there is a message to lay out ahead (the one
  // in front at once when a message is opened first).
  const [made, setMade] = useState(false);
  const frames = [useRef<HTMLIFrameElement>(null), useRef<HTMLIFrameElement>(null)] as const;
  const shown = useRef<[Shown | null, Shown | null]>([null, null]);
  const front = useRef<Slot>(0);
  const cancelAhead = useRef<() => void>(() => {});
  // The message last started in the front frame (shown from its top and left
  // edge), and whether that frame has come forward since it was laid out.
  const started = useRef<{ doc: Document; id: number; content: HTMLElement } | null>(null);
  const cameForward = useRef(false);

  const always = alwaysAllowed(senders, sender, senderConfirmed);
  const allowed = prepared != null && (shownFor === prepared || always);
  // The document without the message: its policy, font and colours. A
  // change of any of them makes a new frame (the keys below), so a policy
  // is never loosened under a document that already holds mail.
  const look = useMemo(() => ({ font, textSize: size, systemFont, dark }), [font, size, systemFont, dark]);
  const shell = useMemo(() => frameDocument('', allowed, look, location.href), [allowed, look]);
  const strictShell = useMemo(() => frameDocument('', false, look, location.href), [look]);

  // The frame behind holds this very body, laid out under the policy it
  // needs: it comes to the front as it is.
  const behind = shown.current[other(front.current)];
  if (prepared && behind && behind.id === id && behind.content === prepared.content && shell === strictShell) {
    front.current = other(front.current);
    cameForward.current = true;
  }
  const shellOf = (slot: Slot) => (slot === front.current ? shell : strictShell);

  useEffect(() => () => {
    cancelAhead.current();
    for (const s of shown.current) {
      s?.filling.cancel();
      s?.observer.disconnect();
    }
  }, []);

  /** Sets the frame's height to its document's, which makes the engine lay the document out now. */
  const fit = (slot: Slot, d: Document) => {
    const f = frames[slot].current;
    const s = shown.current[slot];
    if (!f || f.contentDocument !== d) return;
    // Mail wider than the frame scrolls sideways; WebKitGTK's overlay
    // scrollbar then takes clicks over the body's lower 21 px, so the body
    // leaves that much room under the mail's last line. Once given, the room
    // stays until the frame is filled again: mail whose width follows the
    // frame's height would otherwise lose it by the height it adds, and
    // take it back, without end.
    if (d.body && !d.body.hasAttribute(WIDE) && d.body.scrollWidth > d.body.clientWidth) d.body.setAttribute(WIDE, '');
    const measured = contentHeight(d);
    if (s?.doc === d && measured === s.settled) {
      // The mail grew by the frame's last growth alone: it never settles at
      // the frame's height, so the part under the frame is reached by
      // scrolling the document instead (until the frame is filled again).
            if (measured > Number.parseFloat(f.style.height)) d.documentElement.setAttribute(SCROLLS, '');
      return;
    }
    const height = `${measured}px`;
    if (f.style.height !== height) f.style.height = height;
    if (s?.doc === d) s.settled = contentHeight(d);
  };

  /** Replaces what the slot's document holds with the message. */
  const fill = (slot: Slot, d: Document, message: number, content: HTMLElement, remoteImages: boolean) => {
    let current = shown.current[slot];
    current?.filling.cancel();
    if (current?.doc !== d) {
      current?.observer.disconnect();
      // Late images change the height; a ResizeObserver sees that in every
      // engine (listeners on the frame's document never fire in WebKitGTK).
      const observer = new ResizeObserver(() => fit(slot, d));
      observer.observe(d.documentElement);
      d.addEventListener('load', () => fit(slot, d), true);
      d.addEventListener('click', (e) => {
        const a = (e.target as Element | null)?.closest?.('a[href]');
        if (!a) return;
        e.preventDefault();
        e.stopPropagation();
        const address = a.getAttribute('data-href') ?? a.getAttribute('href') ?? '';
        if (isFollowable(address)) openLink(address);
      });
      // The window's shortcuts from inside the frame, where the engine lets the page listen
      // (WebKitGTK does not: there the core hands over the keys the frame left alone).
      d.addEventListener('keydown', onFrameKeyDown);
      current = { doc: d, id: message, content, filling: { cancel() {}, done: true }, observer, settled: null };
    }
    d.body.removeAttribute(WIDE);
    d.documentElement.removeAttribute(SCROLLS);
    const grown = () => {
      fit(slot, d);
      // A long message in front: the next one is laid out once it is whole.
      if (slot === front.current && shown.current[slot]?.filling.done) scheduleAhead();
    };
    shown.current[slot] = {
      ...current, id: message, content, settled: null, filling: fillDocument(d, content, { remoteImages, grown }),
    };
    fit(slot, d);
  };

  /**
   * The message a step down opens, with its body if that was scrubbed ahead.
   * A message whose sender's pictures are always shown opens in a frame
   * under the other policy: it is not laid out ahead (that would be work
   * done twice, and its pictures would load before the user opened it).
   */
  const nextAhead = () => {
    const s = appStore.getState();
    const next = nextInOrder(s);
    const ahead = next == null ? null : peekScrubbed(next, s.settings.block_trackers !== 'off', location.href);
    if (next == null || !ahead || picturesShownAtOnce(ahead.detail, s.settings.image_senders, s.accounts)) return null;
    return { next, content: ahead.scrubbed.body.content };
  };

  /** Lays out the message the list opens next in the frame behind, if its body is scrubbed and it is not there yet. */
  const layOutAhead = () => {
    const slot = other(front.current);
    const d = frames[slot].current?.contentDocument;
    const inFront = shown.current[front.current];
    if (!isParsed(d) || (inFront && inFront.id !== null && !inFront.filling.done)) return;
    const ahead = nextAhead();
    if (!ahead || ahead.next === inFront?.id) return;
    const held = shown.current[slot];
    if (held?.doc === d && held.id === ahead.next && held.content === ahead.content) return;
    fill(slot, d, ahead.next, ahead.content, false);
  };

  /** Lays out ahead once the page is idle after its next drawing, so the open message is drawn first. */
  const scheduleAhead = () => {
    cancelAhead.current();
    let stop = () => {};
    let stopped = false;
    afterDrawing(() => {
      if (stopped) return;
      if (frames[other(front.current)].current) stop = whenIdle(layOutAhead, 1000);
      else if (nextAhead()) stop = whenIdle(() => setMade(true), 1000); // the frame behind lays out ahead once loaded
    });
    cancelAhead.current = () => {
      stopped = true;
      stop();
    };
  };

  useEffect(() => watchScrubbedAhead(() => scheduleAhead()), []);

  /** Puts the message into the front frame's parsed document, or keeps it there, and fits the height. */
  const show = (slot: Slot, d: Document) => {
    const current = shown.current[slot];
    if (!prepared || id === null) {
      // The frame is hidden while no message with HTML is open; what it held goes.
      if (current?.doc === d && current.id !== null) {
        current.filling.cancel();
        d.body.replaceChildren();
        d.body.removeAttribute(WIDE);
        d.documentElement.removeAttribute(SCROLLS);
        shown.current[slot] = { ...current, id: null, content: null, settled: null };
      }
    } else {
      if (current?.doc === d && current.id === id && current.content === prepared.content) fit(slot, d);
      else fill(slot, d, id, prepared.content, allowed);
      const f = frames[slot].current;
      if (f && cameForward.current) wakeScrolling(f, d);
      cameForward.current = false;
      const before = started.current;
      if (before?.doc !== d || before.id !== id || before.content !== prepared.content) {
        toStart(d);
        started.current = { doc: d, id, content: prepared.content };
      }
    }
    scheduleAhead();
  };

  // The message goes in as soon as the front frame's document has been
  // parsed: at once when the frame is kept from the message before.
  const slot = front.current;
  useLayoutEffect(() => {
    if (!prepared && !frames[slot].current) {
      scheduleAhead();
      return;
    }
    let frameId = 0;
    const poll = () => {
      const d = frames[slot].current?.contentDocument;
      if (isParsed(d)) {
        show(slot, d);
        return;
      }
      frameId = requestAnimationFrame(poll);
    };
    poll();
    return () => cancelAnimationFrame(frameId);
  }, [id, prepared, shell, rounds[slot], slot, made]);

  const rebuild = (slot: Slot) => setRounds((r) => (slot === 0 ? [r[0] + 1, r[1]] : [r[0], r[1] + 1]));

  const onLoad = (slot: Slot) => {
    const win = frames[slot].current?.contentWindow;
    if (!win) return;
    let path: string;
    try {
      path = win.location.pathname;
    } catch {
      // The frame left the page's origin: show the message again.
      rebuild(slot);
      return;
    }
    if (slot !== front.current) {
      // The frame behind is inert; should it have left its document all the same, it opens nothing.
      if (win.location.href === 'about:srcdoc') scheduleAhead();
      else rebuild(slot);
      return;
    }
    if (path.endsWith(LINK_PAGE)) {
      // The mail's document is gone: made anew, it starts from its top.
      const address = linkFromHash(win.location.hash);
      if (address) openLink(address);
      rebuild(slot);
      return;
    }
    show(slot, win.document);
  };

  const key = senderKey(sender);
  return (
    <div className="flex flex-col gap-2">
      {prepared?.remoteImages && !allowed && (
        <div className="flex flex-wrap items-center gap-2 rounded-lg bg-chip px-3 py-2 text-[13px] text-ink2">
          <span className="flex-1">Images from the internet are hidden to protect your privacy.</span>
          <Button onClick={() => setShownFor(prepared)}>Show images</Button>
          {key !== '' && senderConfirmed && (
            <Button onClick={() => writeImageSenders([...imageSenders(senders).filter((x) => x !== key), key])}>
              Always from this sender
            </Button>
          )}
        </div>
      )}
      {prepared?.remoteImages && always && (
        <div className="flex flex-wrap items-center gap-2 rounded-lg bg-chip px-3 py-2 text-[13px] text-ink2">
          <span className="flex-1">Images from {sender} are always shown.</span>
          <Button onClick={() => writeImageSenders(imageSenders(senders).filter((x) => x !== key))}>Stop</Button>
        </div>
      )}
      {note && <p className="text-[12px] text-ink3">{note}</p>}
      <div className="relative overflow-hidden">
        {SLOTS.filter((n) => made || (n === front.current && prepared)).map((n) => {
          const inFront = n === front.current;
          return (
            <iframe
              key={`${n} ${rounds[n]} ${shellOf(n)}`}
              ref={frames[n]}
              title={inFront && prepared ? 'Message' : undefined}
              sandbox="allow-same-origin"
              srcDoc={shellOf(n)}
              onLoad={() => onLoad(n)}
              style={{ height: START_HEIGHT }}
              aria-hidden={inFront ? undefined : true}
              tabIndex={inFront ? undefined : -1}
              inert={!inFront}
              className={inFront
                ? `${prepared ? 'block' : 'hidden'} w-full rounded-[10px] border-0 bg-white`
                : 'pointer-events-none invisible absolute left-0 top-0 block w-full border-0'}
            />
          );
        })}
      </div>
    </div>
  );
}
