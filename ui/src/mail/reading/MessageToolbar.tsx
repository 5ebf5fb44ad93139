// The open message's actions: archive, delete, snooze, flag and pin state,
// reply, forward and the "More actions" menu with the colour categories.
import {
  Archive, Clock, Ellipsis, Flag, Forward, FolderInput, MailOpen, Pin, Reply, ReplyAll, Tag, Trash2,
} from 'lucide-react';
import type { MessageDetail } from '../../api/types';
import { CATEGORIES } from '../../controls/categories';
import { DropdownMenu } from '../../controls/Menu';
import type { MenuEntry } from '../../controls/menuModel';
import { IconButton } from '../../controls/controls';
import { appStore } from '../../store/app';
import { reply } from '../composeActions';
import { moveToEntries } from '../moveTargets';
import { blockSenderEntry, saveAsFileEntry, viewSourceEntry } from '../rowMenu';
import { snoozeChoices } from '../snooze';

const big = { size: 19, strokeWidth: 1.6, 'aria-hidden': true } as const;
const small = { size: 16, strokeWidth: 1.6, 'aria-hidden': true } as const;

export function toggledCategories(has: string[], name: string): string[] {
  return has.includes(name) ? has.filter((c) => c !== name) : [...has, name];
}

function CategoryRow({ m, close }: { m: MessageDetail; close: () => void }) {
  return (
    <div role="group" aria-label="Categories" className="flex items-center gap-2 px-3 py-1.5">
      <Tag {...small} className="text-ink2" />
      {CATEGORIES.map(([name, colour]) => {
        const on = m.categories.includes(name);
        return (
          <button
            key={name}
            type="button"
            role="menuitemcheckbox"
            aria-label={`${name} category`}
            aria-checked={on}
            title={on ? `Remove ${name}` : name}
            onClick={() => {
              close();
              void appStore.getState().setCategories(m.id, toggledCategories(m.categories, name));
            }}
            className={`h-[18px] w-[18px] rounded-full ${on ? 'ring-2 ring-ink ring-offset-1 ring-offset-card' : ''}`}
            style={{ background: colour }}
          />
        );
      })}
    </div>
  );
}

function moreActions(m: MessageDetail): MenuEntry[] {
  const s = () => appStore.getState();
  return [
    { label: 'Reply all', icon: <ReplyAll {...small} />, onSelect: () => reply('reply-all') },
    { label: 'Move to', icon: <FolderInput {...small} />, submenu: moveToEntries(m) },
    (close) => <CategoryRow m={m} close={close} />,
    'divider',
    { label: m.unread ? 'Mark as read' : 'Mark as unread', icon: <MailOpen {...small} />, onSelect: () => void s().setFlags(m.id, { unread: !m.unread }) },
    { label: m.flagged ? 'Remove flag' : 'Flag', icon: <Flag {...small} />, onSelect: () => void s().setFlags(m.id, { flagged: !m.flagged }) },
    { label: m.pinned ? 'Unpin' : 'Pin', icon: <Pin {...small} />, onSelect: () => void s().setFlags(m.id, { pinned: !m.pinned }) },
    'divider',
    blockSenderEntry(m),
    viewSourceEntry(m),
    saveAsFileEntry(m),
  ];
}

export function MessageToolbar({ m, inDrafts, onReply }: { m: MessageDetail; inDrafts: boolean; onReply: () => void }) {
  const s = () => appStore.getState();
  const snooze: MenuEntry[] = snoozeChoices(new Date()).map((c) => ({
    label: c.label, onSelect: () => void s().snooze(m.id, c.until),
  }));
  return (
    <div role="toolbar" aria-label="Message actions" className="flex items-center gap-0.5">
      <IconButton label="Archive" icon={<Archive {...big} />} onClick={() => void s().moveMessages([m.id], { role: 'archive' })} />
      <IconButton label="Delete" icon={<Trash2 {...big} />} onClick={() => void s().deleteMessages([m.id])} />
      <DropdownMenu label="Snooze" entries={snooze}>
        <Clock {...big} />
      </DropdownMenu>
      {m.flagged && (
        <IconButton label="Remove flag" active icon={<Flag {...big} />} onClick={() => void s().setFlags(m.id, { flagged: false })} />
      )}
      {m.pinned && (
        <IconButton label="Unpin" active icon={<Pin {...big} />} onClick={() => void s().setFlags(m.id, { pinned: false })} />
      )}
      <span className="flex-1" />
      {!inDrafts && <IconButton label="Reply" icon={<Reply {...big} />} onClick={onReply} />}
      <IconButton label="Forward" icon={<Forward {...big} />} onClick={() => reply('forward')} />
      <DropdownMenu label="More actions" entries={moreActions(m)} align="right">
        <Ellipsis {...big} />
      </DropdownMenu>
    </div>
  );
}
