// The raw message as the server holds it, its header block or all of it.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { api, errorText } from '../../api/client';
import { Button, IconButton, OVERLAY, ToggleChip } from '../../controls/controls';
import { useModal } from '../../controls/modal';
import { useApp } from '../../store/app';
import { headersOf } from '../readingText';

type Loaded = { text: string } | { error: string } | null;

export function SourceDialog() {
  const id = useApp((s) => s.sourceOf);
  // Drawn afresh for each message.
  return id == null ? null : <Source key={id} id={id} />;
}

function Source({ id }: { id: number }) {
  const showSource = useApp((s) => s.showSource);
  const showToast = useApp((s) => s.showToast);
  const [loaded, setLoaded] = useState<Loaded>(null);
  const [full, setFull] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const close = () => showSource(null);
  useModal(dialog, close);

  useEffect(() => {
    let live = true;
    api.messageSource(id).then(
      (text) => { if (live) setLoaded({ text }); },
      (e) => { if (live) setLoaded({ error: errorText(e) }); },
    );
    return () => { live = false; };
  }, [id]);

  const shown = loaded && 'text' in loaded ? (full ? loaded.text : headersOf(loaded.text)) : '';
  return (
    <div
      className={`${OVERLAY} z-40 flex items-center justify-center bg-black/30`}
      onMouseDown={(e) => { if (e.target === e.currentTarget) close(); }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-label="Message source"
        tabIndex={-1}
        className="flex max-h-[min(720px,100%)] w-[min(860px,100vw)] flex-col rounded-[14px] bg-card shadow-2xl outline-none"
      >
        <div className="flex items-center gap-2 border-b border-edge px-4 py-3">
          <h2 className="flex-1 font-semibold">Message source</h2>
          <ToggleChip on={!full} onClick={() => setFull(false)}>Headers</ToggleChip>
          <ToggleChip on={full} onClick={() => setFull(true)}>Full source</ToggleChip>
          <Button
            disabled={!loaded || !('text' in loaded)}
            onClick={() => Promise.resolve().then(() => navigator.clipboard.writeText(shown)).then(
              () => showToast('Copied'),
              () => showToast('Could not copy. Select the text and copy it.'),
            )}
          >
            Copy
          </Button>
          <IconButton label="Close" icon={<X size={18} strokeWidth={1.6} aria-hidden="true" />} onClick={close} />
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">
          {loaded == null && <p className="text-ink2">Fetching the message from the server…</p>}
          {loaded && 'error' in loaded && <p role="alert" className="selectable text-danger">{loaded.error}</p>}
          {loaded && 'text' in loaded && (
            <pre tabIndex={0} className="selectable whitespace-pre-wrap break-all font-mono text-[0.75rem]">{shown}</pre>
          )}
        </div>
      </div>
    </div>
  );
}
