// Placeholder for the message list: rows with sender, subject and date, and the
// list's empty texts, until the full list lands.
import { currentFolder, searching, useApp, visibleOrder } from '../store/app';
import { fromUnix, listDate } from '../lib/format';
import { useState } from 'react';
import { ContextMenu } from '../controls/Menu';
import type { MenuEntry } from '../controls/menuModel';
import { messageMenu } from './messageMenu';

export function emptyListText(s: { query: string; only: string; hasFolder: boolean }): string {
  if (s.query.trim()) return 'No mail matches. Try fewer words or another date range.';
  if (!s.hasFolder) return 'Add an account to see your mail.';
  if (s.only === 'other') return 'No mailings here.';
  if (s.only === 'all') return 'This folder is empty.';
  return `No ${s.only} mail here.`;
}

export function MessageList() {
  const ready = useApp((s) => s.ready);
  const items = useApp((s) => s.items);
  const pinned = useApp((s) => s.pinned);
  const query = useApp((s) => s.query);
  const only = useApp((s) => s.only);
  const folders = useApp((s) => s.folders);
  const folderId = useApp((s) => s.folderId);
  const messageId = useApp((s) => s.messageId);
  const selected = useApp((s) => s.selected);
  const selectMessage = useApp((s) => s.selectMessage);
  const prefetch = useApp((s) => s.prefetch);

  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const rows = visibleOrder({ query, items, pinned });
  const now = new Date();
  const hasFolder = currentFolder({ folderId, folders }) !== null;

  return (
    <section aria-label="Messages" className="flex h-full min-w-0 flex-col">
      <div role="listbox" aria-label="Message list" aria-multiselectable="true" className="flex-1 overflow-y-auto">
        {!ready ? (
          <p className="p-4 text-ink3">Loading…</p>
        ) : rows.length === 0 ? (
          <p className="p-4 text-ink3">{emptyListText({ query, only, hasFolder })}</p>
        ) : (
          rows.map((m) => (
            <div
              key={m.id}
              role="option"
              tabIndex={0}
              aria-selected={selected.includes(m.id)}
              onMouseEnter={() => prefetch(m.id)}
              onClick={(e) => void selectMessage(m.id, e.ctrlKey || e.metaKey ? 'toggle' : e.shiftKey ? 'range' : 'single')}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, entries: messageMenu(m) });
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void selectMessage(m.id);
              }}
              className={`row-pad cursor-default border-b border-edge px-3 ${
                m.id === messageId || selected.includes(m.id) ? 'bg-sel' : 'hover:bg-hover'
              }`}
            >
              <div className="flex items-center gap-2">
                <span className={`flex-1 truncate ${m.unread ? 'font-semibold' : ''}`}>{m.fromName || m.fromAddress}</span>
                <span className={`tabular shrink-0 text-[13px] ${m.unread ? 'text-brand' : 'text-ink3'}`}>
                  {listDate(fromUnix(m.date), now)}
                </span>
              </div>
              <div className={`truncate ${m.unread ? 'font-semibold text-ink' : 'text-ink2'}`}>{m.subject || '(no subject)'}</div>
              <div className={`truncate text-[13px] ${m.unread ? 'text-ink2' : 'text-ink3'}`}>
                {searching({ query }) ? `${m.folderName} · ${m.accountAddress}` : m.preview || '\u00a0'}
              </div>
            </div>
          ))
        )}
      </div>
      {menu && <ContextMenu {...menu} onClose={() => setMenu(null)} />}
    </section>
  );
}
