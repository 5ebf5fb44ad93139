// The message's HTML in a sandboxed frame that runs no script and loads only
// what its content security policy allows. Links leave it through the link
// page: the frame navigates there, and its load event opens the address and
// puts the message back. (In WebKitGTK the page's listeners on the frame's
// document never fire, so the link page is the way links work there; the
// click listener below only helps engines where they do.)
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { errorText } from '../api/client';
import { appStore, useApp } from '../store/app';
import { Button } from '../controls/controls';
import {
  alwaysAllowed, frameDocument, imageSenders, isFollowable, linkFromHash, LINK_PAGE, senderKey, type PreparedBody,
} from './frameDocument';
import { openLink } from './composeActions';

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

export function MailFrame({ body: prepared, note, sender, senderConfirmed }: {
  /** The scrubbed HTML with its links rewritten (`scrubForFrame`). */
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
  const [showImages, setShowImages] = useState(false);
  const [height, setHeight] = useState(START_HEIGHT);
  const [round, setRound] = useState(0);
  const frame = useRef<HTMLIFrameElement>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const watched = useRef<Document | null>(null);

  const always = alwaysAllowed(senders, sender, senderConfirmed);
  const allowed = showImages || always;
  const doc = useMemo(
    () => frameDocument(prepared.html, allowed, { font, textSize: size, systemFont, dark }, location.href),
    [prepared, allowed, font, size, systemFont, dark],
  );

  useEffect(() => () => observer.current?.disconnect(), []);

  /** Follows the height of the message document once it is there. */
  const watch = (d: Document) => {
    if (watched.current === d) return;
    watched.current = d;
    observer.current?.disconnect();
    const root = d.documentElement;
    const fit = () => setHeight(Math.ceil(root.getBoundingClientRect().height));
    fit();
    // Late images change the height; a ResizeObserver sees that in every engine
    // (listeners on the frame's images never fire in WebKitGTK).
    observer.current = new ResizeObserver(fit);
    observer.current.observe(root);
    for (const img of Array.from(d.images)) img.addEventListener('load', fit);
  };

  // The load event waits for every picture; the height follows the text as
  // soon as the message document has been parsed.
  useEffect(() => {
    let frameId = 0;
    const poll = () => {
      const d = frame.current?.contentDocument;
      if (d && d.location.href === 'about:srcdoc' && d.readyState !== 'loading' && d.documentElement) {
        watch(d);
        return;
      }
      frameId = requestAnimationFrame(poll);
    };
    frameId = requestAnimationFrame(poll);
    return () => cancelAnimationFrame(frameId);
  }, [doc, round]);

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
    const d = win.document;
    watch(d);
    const root = d.documentElement;
    setHeight(Math.ceil(root.getBoundingClientRect().height));
    d.addEventListener('click', (e) => {
      const a = (e.target as Element | null)?.closest?.('a[href]');
      if (!a) return;
      e.preventDefault();
      e.stopPropagation();
      const address = a.getAttribute('data-href') ?? a.getAttribute('href') ?? '';
      if (isFollowable(address)) openLink(address);
    });
  };

  const key = senderKey(sender);
  return (
    <div className="flex flex-col gap-2">
      {prepared.remoteImages && !allowed && (
        <div className="flex flex-wrap items-center gap-2 rounded-lg bg-chip px-3 py-2 text-[13px] text-ink2">
          <span className="flex-1">Images from the internet are hidden to protect your privacy.</span>
          <Button onClick={() => setShowImages(true)}>Show images</Button>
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
        key={round}
        ref={frame}
        title="Message"
        sandbox="allow-same-origin"
        srcDoc={doc}
        onLoad={onLoad}
        style={{ height }}
        className="block w-full rounded-[10px] border-0 bg-white"
      />
    </div>
  );
}
