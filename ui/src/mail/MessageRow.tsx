// One row of the message list, and one row of a local draft.
import { Flag, Paperclip, Pin, Trash2, TriangleAlert } from 'lucide-react';
import { memo, useMemo, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import type { MessageSummary } from '../api/types';
import type { StoredDraft } from '../store/app';
import { CategoryDot, HitText } from '../controls/controls';
import { fromUnix, listDate } from '../lib/format';
import { InitialsAvatar, SenderAvatar } from '../checks/SenderAvatar';
import { draftPreview } from './listModel';

export const ROW_CLASS = 'row-pad flex cursor-default gap-2.5 border-b border-edge px-3';
const small = { size: 14, strokeWidth: 1.6 } as const;

export interface RowHandlers {
  onOpen: (m: MessageSummary, mode: 'single' | 'toggle' | 'range') => void;
  onHover: (m: MessageSummary) => void;
  onMenu: (m: MessageSummary, x: number, y: number) => void;
  onDragStart: (m: MessageSummary, e: DragEvent) => void;
}

/** A row's warning text, or null. */
export type RowWarning = (m: MessageSummary) => string | null;

function Warning({ text }: { text: string }) {
  return (
    <span role="img" aria-label="Suspicious message" title={`Be careful: ${text}`} className="inline-flex shrink-0 text-[#b7791f]">
      <TriangleAlert {...small} aria-hidden="true" />
    </span>
  );
}

/** The row's three lines; also drawn hidden once to measure the row height. */
export function RowBody({ m, search, now, where, warning }: {
  m: MessageSummary;
  search: string;
  now: Date;
  where: string | null;
  warning: string | null;
}) {
  return (
    <>
      <SenderAvatar name={m.fromName} address={m.fromAddress} auth={m.auth} accountId={m.accountId} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className={`min-w-0 truncate ${m.unread ? 'font-semibold text-ink' : 'text-ink'}`}>
            <HitText text={m.fromName || m.fromAddress} search={search} />
          </span>
          {warning && <Warning text={warning} />}
          {m.unread && <span role="img" aria-label="Unread" className="inline-block h-[7px] w-[7px] shrink-0 rounded-full bg-dot" />}
          {m.categories.map((c) => <CategoryDot key={c} name={c} />)}
          {m.hasAttachment && <Paperclip {...small} role="img" aria-label="Has attachment" className="shrink-0 text-ink2" />}
          {m.flagged && <Flag {...small} role="img" aria-label="Flagged" className="shrink-0 text-danger" />}
          {m.pinned && <Pin {...small} role="img" aria-label="Pinned" className="shrink-0 text-brand" />}
          <span className={`tabular ml-auto shrink-0 pl-2 text-[13px] ${m.unread ? 'text-brand' : 'text-ink3'}`}>
            {listDate(fromUnix(m.date), now)}
          </span>
        </div>
        <div className={`truncate ${m.unread ? 'font-semibold text-ink' : 'text-ink2'}`}>
          <HitText text={m.subject || '(no subject)'} search={search} />
        </div>
        <div className={`truncate text-[13px] ${m.unread ? 'text-ink2' : 'text-ink3'}`}>
          {where ?? (m.preview || '\u00a0')}
        </div>
      </div>
    </>
  );
}

export const MessageRow = memo(function MessageRow({
  m, top, height, selected, open, focusable, search, searching, now, warnings, handlers,
}: {
  m: MessageSummary;
  top: number;
  height: number;
  selected: boolean;
  open: boolean;
  focusable: boolean;
  search: string;
  searching: boolean;
  now: Date;
  /** The warning check, once loaded; null while warnings are off. */
  warnings: RowWarning | null;
  handlers: RowHandlers;
}) {
  const warning = useMemo(
    () => (warnings ? warnings(m) : null),
    [warnings, m.auth, m.fromName, m.fromAddress, m.accountId], // eslint-disable-line react-hooks/exhaustive-deps
  );
  return (
    <div
      id={`row-${m.id}`}
      role="option"
      aria-selected={selected}
      tabIndex={focusable ? 0 : -1}
      draggable
      style={{ position: 'absolute', top, left: 0, right: 0, height }}
      onMouseEnter={() => handlers.onHover(m)}
      onClick={(e: MouseEvent) => handlers.onOpen(m, e.ctrlKey || e.metaKey ? 'toggle' : e.shiftKey ? 'range' : 'single')}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key === 'Enter') handlers.onOpen(m, 'single');
      }}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        handlers.onMenu(m, e.clientX, e.clientY);
      }}
      onDragStart={(e) => handlers.onDragStart(m, e)}
      className={`${ROW_CLASS} ${open || selected ? 'bg-sel' : 'hover:bg-hover'}`}
    >
      <RowBody
        m={m}
        search={searching ? search : ''}
        now={now}
        where={searching ? `${m.folderName} · ${m.accountAddress}` : null}
        warning={warning}
      />
    </div>
  );
});

export const DraftRow = memo(function DraftRow({ d, top, height, open, focusable, now, onOpen, onDiscard }: {
  d: StoredDraft;
  top: number;
  height: number;
  open: boolean;
  focusable: boolean;
  now: Date;
  onOpen: (id: number) => void;
  onDiscard: (id: number) => void;
}) {
  const [hover, setHover] = useState(false);
  const preview = draftPreview(d.html ?? '');
  return (
    <div
      id={`draft-${d.id}`}
      role="option"
      aria-selected={open}
      tabIndex={focusable ? 0 : -1}
      style={{ position: 'absolute', top, left: 0, right: 0, height }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={() => onOpen(d.id)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen(d.id);
      }}
      className={`${ROW_CLASS} relative ${open ? 'bg-sel' : 'hover:bg-hover'}`}
    >
      <InitialsAvatar name={d.to || 'Draft'} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className="min-w-0 truncate text-ink">{d.to || '(no recipient)'}</span>
          {!hover && (
            <span className="tabular ml-auto shrink-0 pl-2 text-[13px] text-ink3">{listDate(fromUnix(d.updatedAt), now)}</span>
          )}
        </div>
        <div className="truncate text-ink2">{d.subject || '(no subject)'}</div>
        <div className="truncate text-[13px] text-ink3">{preview || '\u00a0'}</div>
      </div>
      {hover && !open && (
        <button
          type="button"
          aria-label="Discard draft"
          title="Discard draft"
          onClick={(e) => {
            e.stopPropagation();
            onDiscard(d.id);
          }}
          className="absolute right-2 top-1.5 inline-flex h-7 w-7 items-center justify-center rounded-lg text-ink2 hover:bg-chip"
        >
          <Trash2 {...small} aria-hidden="true" />
        </button>
      )}
    </div>
  );
});
