// Once after an update: what changed since the version the user last saw.
import { useId } from 'react';
import { Button, LinkButton } from '../controls/controls';
import { useApp } from '../store/app';
import { ModalLayer } from '../controls/ModalLayer';
import { PROJECT, openPage } from './projectLinks';

export function WhatsNewDialog() {
  const notes = useApp((s) => s.whatsNew);
  const waiting = useApp((s) => s.welcome || s.dialog !== null);
  if (!notes || waiting) return null;
  const changes = Array.isArray(notes.changes) ? (notes.changes as string[]) : [];
  return <NotesDialog version={notes.version} changes={changes} />;
}

function NotesDialog({ version, changes }: { version: string; changes: string[] }) {
  const dismiss = useApp((s) => s.dismissWhatsNew);
  const heading = useId();

  return (
    <ModalLayer labelledBy={heading} width={520} onClose={dismiss} className="flex flex-col">
      <div className="px-5 pt-5">
        <h2 id={heading} className="text-lg font-semibold">What is new in Quillmere {version}</h2>
        <p className="text-ink2">Quillmere was updated.</p>
      </div>
      <ul tabIndex={0} aria-label="Changes" className="selectable min-h-0 flex-1 list-disc space-y-1.5 overflow-y-auto py-3 pr-5 pl-10">
        {changes.map((c, i) => <li key={i}>{c}</li>)}
      </ul>
      <div className="flex items-center justify-between border-t border-edge px-5 py-3">
        <LinkButton onClick={() => openPage(PROJECT.changes)}>See all changes</LinkButton>
        <Button autoFocus variant="primary" onClick={dismiss}>Got it</Button>
      </div>
    </ModalLayer>
  );
}
