// The actions on one message, as offered by the list row's context menu. The
// entries marked "one target" appear only when the action acts on exactly one
// message (the row, or a selection of one).
import { Archive, Ban, Clock, Code, Flag, Inbox, MailOpen, MailX, Pin, Save, Sparkles, Trash2 } from 'lucide-react';
import type { MessageSummary } from '../api/types';
import type { MenuEntry } from '../controls/menuModel';
import { appStore } from '../store/app';
import { isFreeMail } from './freeMail';
import { menuTargets } from './moveTargets';
import { saveMessageAsFile } from './saveAsFile';
import { tomorrowAtEight } from './snooze';

const icon = { size: 16, strokeWidth: 1.6, 'aria-hidden': true } as const;

export interface RowMenuContext {
  /** The messages the actions act on. */
  targets: number[];
  /** The setting `focused_inbox` is not "off". */
  focusedInbox: boolean;
  now: Date;
}

export const senderDomain = (address: string) => address.slice(address.lastIndexOf('@') + 1);

export function rowMenuContext(m: Pick<MessageSummary, 'id'>, now = new Date()): RowMenuContext {
  return {
    targets: menuTargets(m.id),
    focusedInbox: appStore.getState().settings.focused_inbox !== 'off',
    now,
  };
}

/** Row menu entries the reading pane's "More actions" offers for the open message too. */
export const blockSenderEntry = (m: Pick<MessageSummary, 'id'>): MenuEntry => ({
  label: 'Block sender', icon: <Ban {...icon} />, danger: true, onSelect: () => void appStore.getState().blockSender(m.id, false),
});
export const viewSourceEntry = (m: Pick<MessageSummary, 'id'>): MenuEntry => ({
  label: 'View source', icon: <Code {...icon} />, onSelect: () => appStore.getState().showSource(m.id),
});
export const saveAsFileEntry = (m: Pick<MessageSummary, 'id' | 'subject'>): MenuEntry => ({
  label: 'Save as file…', icon: <Save {...icon} />, onSelect: () => void saveMessageAsFile(m.id, m.subject),
});

/** The menu for `m`; the actions go to the application store. */
export function rowMenu(m: MessageSummary, ctx: RowMenuContext = rowMenuContext(m)): MenuEntry[] {
  const store = () => appStore.getState();
  const { targets } = ctx;
  const entries: MenuEntry[] = [
    { label: 'Archive', icon: <Archive {...icon} />, onSelect: () => void store().moveMessages(targets, { role: 'archive' }) },
    { label: 'Delete', icon: <Trash2 {...icon} />, danger: true, onSelect: () => void store().deleteMessages(targets) },
    { label: 'Move to inbox', icon: <Inbox {...icon} />, onSelect: () => void store().moveMessages(targets, { role: 'inbox' }) },
    { label: 'Mark as junk', icon: <MailX {...icon} />, onSelect: () => void store().moveMessages(targets, { role: 'junk' }) },
    'divider',
    {
      label: m.unread ? 'Mark as read' : 'Mark as unread',
      icon: <MailOpen {...icon} />,
      onSelect: () => targets.forEach((id) => void store().setFlags(id, { unread: !m.unread })),
    },
    {
      label: m.flagged ? 'Remove flag' : 'Flag',
      icon: <Flag {...icon} />,
      onSelect: () => targets.forEach((id) => void store().setFlags(id, { flagged: !m.flagged })),
    },
  ];
  if (targets.length !== 1) return entries;
  entries.push(
    { label: m.pinned ? 'Unpin' : 'Pin', icon: <Pin {...icon} />, onSelect: () => void store().setFlags(m.id, { pinned: !m.pinned }) },
    { label: 'Snooze until tomorrow', icon: <Clock {...icon} />, onSelect: () => void store().snooze(m.id, tomorrowAtEight(ctx.now)) },
    'divider',
    { label: 'Sweep: delete all from this sender', icon: <Sparkles {...icon} />, danger: true, onSelect: () => void store().sweep(m.id) },
  );
  if (ctx.focusedInbox) {
    entries.push({
      label: m.focused ? 'Always move sender to Other' : 'Always move sender to Focused',
      onSelect: () => void store().setSenderFocus(m.id, !m.focused),
    });
  }
  entries.push(blockSenderEntry(m));
  if (!isFreeMail(m.fromAddress)) {
    entries.push({
      label: `Block everyone at ${senderDomain(m.fromAddress)}`,
      icon: <Ban {...icon} />,
      danger: true,
      onSelect: () => void store().blockSender(m.id, true),
    });
  }
  entries.push(viewSourceEntry(m), saveAsFileEntry(m));
  return entries;
}
