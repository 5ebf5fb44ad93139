// Placeholder for the folder sidebar: the folders by account, enough to move
// between them until the full sidebar lands.
import { Inbox, Settings } from 'lucide-react';
import { IconButton } from '../controls/controls';
import { ALL_INBOXES, allInboxes, useApp } from '../store/app';
import type { Folder } from '../api/types';

export function FolderPane({ width }: { width: number }) {
  const accounts = useApp((s) => s.accounts);
  const folders = useApp((s) => s.folders);
  const folderId = useApp((s) => s.folderId);
  const selectFolder = useApp((s) => s.selectFolder);
  const ready = useApp((s) => s.ready);
  const openSettings = useApp((s) => s.openSettings);

  const item = (f: Folder, label = f.name) => (
    <li key={f.id}>
      <button
        type="button"
        aria-current={f.id === folderId ? 'page' : undefined}
        onClick={() => void selectFolder(f.id)}
        className={`flex w-full items-center gap-2 rounded-lg px-2 py-1 text-left ${f.id === folderId ? 'bg-sel font-semibold' : 'hover:bg-hover'}`}
      >
        <span className="flex-1 truncate">{label}</span>
        {f.unread > 0 && <span className="tabular text-[13px] text-ink2">{f.unread}</span>}
      </button>
    </li>
  );

  return (
    <nav aria-label="Folders" style={{ width }} className="flex shrink-0 flex-col overflow-y-auto bg-canvas p-2">
      <div className="mb-1 flex justify-end">
        <IconButton label="Settings" icon={<Settings size={18} strokeWidth={1.6} aria-hidden="true" />} onClick={() => openSettings()} />
      </div>
      {!ready && <p className="p-2 text-ink3">Loading…</p>}
      {accounts.length > 0 && (
        <ul className="mb-2">{item(allInboxes(folders), 'All inboxes')}</ul>
      )}
      {accounts.map((a) => (
        <section key={a.id} aria-label={a.address} className="mb-2">
          <h2 className="flex items-center gap-1 truncate px-2 py-1 text-[13px] font-semibold text-ink2">
            <Inbox size={14} strokeWidth={1.6} aria-hidden="true" className="shrink-0" />
            {a.address}
          </h2>
          <ul>{folders.filter((f) => f.accountId === a.id).map((f) => item(f))}</ul>
        </section>
      ))}
    </nav>
  );
}

export { ALL_INBOXES };
