// The other messages of the open message's conversation, folded or not as
// the user last chose for every conversation.
import { ChevronDown, ChevronRight } from 'lucide-react';
import type { MessageSummary } from '../../api/types';
import { fromUnix, listDate } from '../../lib/format';
import { useApp } from '../../store/app';

export function Conversation({ thread, openId }: { thread: MessageSummary[]; openId: number }) {
  const folded = useApp((s) => s.settings.thread_collapsed === 'yes');
  const setSetting = useApp((s) => s.setSetting);
  const selectMessage = useApp((s) => s.selectMessage);
  const Chevron = folded ? ChevronRight : ChevronDown;
  const now = new Date();
  return (
    <section className="rounded-[10px] border border-edge">
      <button
        type="button"
        aria-expanded={!folded}
        onClick={() => void setSetting('thread_collapsed', folded ? 'no' : 'yes').catch(() => undefined)}
        className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-[13px] text-ink2 hover:bg-hover"
      >
        <Chevron size={16} strokeWidth={1.6} aria-hidden="true" />
        {thread.length} messages in this conversation
      </button>
      {!folded && (
        <ul className="border-t border-edge">
          {thread.map((m) => {
            const current = m.id === openId;
            return (
              <li key={m.id}>
                <button
                  type="button"
                  aria-current={current ? 'true' : undefined}
                  onClick={() => { if (!current) void selectMessage(m.id); }}
                  className={`flex w-full items-center gap-3 px-3 py-1.5 text-left text-[13px] ${current ? 'bg-sel' : 'hover:bg-hover'}`}
                >
                  <span className={`w-[9rem] shrink-0 truncate ${m.unread ? 'font-semibold' : ''}`}>{m.fromName}</span>
                  <span className="min-w-0 flex-1 truncate text-ink2">{m.preview || m.subject}</span>
                  <span className="shrink-0 text-ink2">{m.folderName} · {listDate(fromUnix(m.date), now)}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
