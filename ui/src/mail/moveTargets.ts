// The folders a message can be moved to by name (the reading pane's "Move to"
// list): its account's folders except the one it is shown in and Drafts.
import type { Folder, MessageSummary } from '../api/types';
import { appStore } from '../store/app';

export function moveTargets(m: Pick<MessageSummary, 'accountId' | 'folderId'>, folders: Folder[]): Folder[] {
  return folders.filter((f) => f.accountId === m.accountId && f.id !== m.folderId && f.role !== 'drafts');
}

/** The messages an action on `m` from a menu acts on: the store's targets when they hold it, else `m` alone. */
export function menuTargets(id: number): number[] {
  const t = appStore.getState().targets();
  return t.includes(id) ? [...t] : [id];
}

/** The move-to list in the shared menu model's submenu form. */
export function moveToEntries(m: Pick<MessageSummary, 'id' | 'accountId' | 'folderId'>): { label: string; onSelect: () => void }[] {
  return moveTargets(m, appStore.getState().folders).map((f) => ({
    label: f.name,
    onSelect: () => void appStore.getState().moveMessages(menuTargets(m.id), { folderId: f.id }),
  }));
}
