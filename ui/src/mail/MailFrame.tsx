// The message's HTML in a sandboxed frame that runs no script and loads only
// what its content security policy allows. Links leave it through the link
// page: the frame navigates there, and its load event opens the address and
// puts the message back. (In WebKitGTK the page's listeners on the frame's
// document never fire, so the link page is the way links work there; the
// click listener below only helps engines where they do.)
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { errorText } from '../api/client';
import { appStore, useApp } from '../store/app';
import { Button } from '../controls/controls';
import {
  alwaysAllowed, frameDocument, imageSenders, isFollowable, linkFromHash, LINK_PAGE, senderKey, type PreparedBody,
} from './frameDocument';
import { openLink } from './composeActions';
import { fillDocument, type Filling } from './frameFill';

const START_HEIGHT = 120;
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

/** The frame's document as shown: which message it holds, how far it is filled, who follows its height. */
interface Shown {
  doc: Document;
  id: number;
  content: HTMLElement;
  filling: Filling;
  observer: ResizeObserver;
}

export function MailFrame({ id, body: prepared, note, sender, senderConfirmed }: {
  /** The message shown; the frame is kept from one message to the next and refilled. */
  id: number;
  /** The scrubbed body with its links rewritten (`scrubForFrame`). */
  body: PreparedBody;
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
  const [round, setRound] = useState(0);
  const frame = useRef<HTMLIFrameElement>(null);
  const shown = useRef<Shown | null>(null);

  const always = alwaysAllowed(senders, sender, senderConfirmed);
  const allowed = shownFor === prepared || always;
  // The document without the message: its policy, font and colours. A
  // change of any of them makes a new frame (the key below), so a policy
  // is never loosened under a document that already holds mail.
  const shell = useMemo(
    () => frameDocument('', allowed, { font, textSize: size, systemFont, dark }, location.href),
    [allowed, font, size, systemFont, dark],
  );

  useEffect(() => () => {
    shown.current?.filling.cancel();
    shown.current?.observer.disconnect();
  }, []);

  /** Puts the message into the frame's parsed document, or keeps it there, and fits the height. */
  const show = (d: Document) => {
    const f = frame.current;
    if (!f) return;
    const fit = () => {
      const height = `${Math.ceil(d.documentElement.getBoundingClientRect().height)}px`;
      if (f.style.height !== height) f.style.height = height;
    };
    let current = shown.current;
    if (current?.doc === d && current.id === id && current.content === prepared.content) {
      fit();
      return;
    }
    current?.filling.cancel();
    if (current?.doc !== d) {
      current?.observer.disconnect();
      // Late images change the height; a ResizeObserver sees that in every
      // engine (listeners on the frame's document never fire in WebKitGTK).
      const observer = new ResizeObserver(fit);
      observer.observe(d.documentElement);
      d.addEventListener('load', fit, true);
      d.addEventListener('click', (e) => {
        const a = (e.target as Element | null)?.closest?.('a[href]');
        if (!a) return;
        e.preventDefault();
        e.stopPropagation();
        const address = a.getAttribute('data-href') ?? a.getAttribute('href') ?? '';
        if (isFollowable(address)) openLink(address);
      });
      current = { doc: d, id, content: prepared.content, filling: { cancel() {}, done: true }, observer };
    }
    shown.current = { ...current, id, content: prepared.content, filling: fillDocument(d, prepared.content, { remoteImages: allowed, grown: fit }) };
    fit();
  };

  // The message goes in as soon as the frame's document has been parsed:
  // at once when the frame is kept from the message before.
  useLayoutEffect(() => {
    let frameId = 0;
    const poll = () => {
      const d = frame.current?.contentDocument;
      if (d && d.location.href === 'about:srcdoc' && d.readyState !== 'loading' && d.body) {
        show(d);
        return;
      }
      frameId = requestAnimationFrame(poll);
    };
    poll();
    return () => cancelAnimationFrame(frameId);
  }, [id, prepared, shell, round]);

  const onLoad = () => {
    const win = frame.current?.contentWindow;
    if (!win) return;
    let path: string;
    try {
      path = win.location.pathname;
    } catch {
      // The frame left the page's origin: show the message again.
      setRound((r) => r + 1);
      return;
    }
    if (path.endsWith(LINK_PAGE)) {
      const address = linkFromHash(win.location.hash);
      if (address) openLink(address);
      setRound((r) => r + 1);
      return;
    }
    show(win.document);
  };

  const key = senderKey(sender);
  return (
    <div className="flex flex-col gap-2">
      {prepared.remoteImages && !allowed && (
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
      {prepared.remoteImages && always && (
        <div className="flex flex-wrap items-center gap-2 rounded-lg bg-chip px-3 py-2 text-[13px] text-ink2">
          <span className="flex-1">Images from {sender} are always shown.</span>
          <Button onClick={() => writeImageSenders(imageSenders(senders).filter((x) => x !== key))}>Stop</Button>
        </div>
      )}
      {note && <p className="text-[12px] text-ink3">{note}</p>}
      <iframe
        key={`${round} ${shell}`}
        ref={frame}
        title="Message"
        sandbox="allow-same-origin"
        srcDoc={shell}
        onLoad={onLoad}
        style={{ height: START_HEIGHT }}
        className="block w-full rounded-[10px] border-0 bg-white"
      />
    </div>
  );
}
