// The actions on a message offered by the placeholder list and reading pane,
// in the shared menu model.
import { Archive, Flag, MailOpen, Trash2 } from 'lucide-react';
import type { MessageSummary } from '../api/types';
import type { MenuEntry } from '../controls/menuModel';
import { appStore } from '../store/app';

const icon = { size: 16, strokeWidth: 1.6, 'aria-hidden': true } as const;

export function messageMenu(m: MessageSummary): MenuEntry[] {
  const s = appStore.getState();
  const targets = () => {
    const t = appStore.getState().targets();
    return t.includes(m.id) ? t : [m.id];
  };
  const moveTo = s.folders
    .filter((f) => f.accountId === m.accountId && f.id !== m.folderId && f.role !== 'drafts')
    .map((f) => ({ label: f.name, onSelect: () => void appStore.getState().moveMessages(targets(), { folderId: f.id }) }));
  return [
    { label: 'Archive', icon: <Archive {...icon} />, onSelect: () => void appStore.getState().moveMessages(targets(), { role: 'archive' }) },
    { label: 'Delete', icon: <Trash2 {...icon} />, danger: true, onSelect: () => void appStore.getState().deleteMessages(targets()) },
    'divider',
    {
      label: m.unread ? 'Mark as read' : 'Mark as unread',
      icon: <MailOpen {...icon} />,
      onSelect: () => targets().forEach((id) => void appStore.getState().setFlags(id, { unread: !m.unread })),
    },
    {
      label: m.flagged ? 'Remove flag' : 'Flag',
      icon: <Flag {...icon} />,
      onSelect: () => targets().forEach((id) => void appStore.getState().setFlags(id, { flagged: !m.flagged })),
    },
    { label: 'Move to', icon: <Archive {...icon} />, submenu: moveTo },
  ];
}
