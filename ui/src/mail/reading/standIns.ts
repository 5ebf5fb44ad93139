// Small stand-ins for what the message list owns: the snooze choices, the
// move-to list and the row menu's last three entries for one message.
// TODO(list): replace with the list's snooze choices, moveTargets and rowMenu once they are merged.
import { api, errorText } from '../../api/client';
import type { MessageSummary } from '../../api/types';
import { appStore } from '../../store/app';

export function snoozeChoices(now: Date): { label: string; until: number }[] {
  const at8 = (days: number) => {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, 8, 0, 0);
    return Math.floor(d.getTime() / 1000);
  };
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  const toMonday = 1 + ((8 - tomorrow.getDay()) % 7);
  return [
    { label: 'In 3 hours', until: Math.floor(now.getTime() / 1000) + 3 * 3600 },
    { label: 'Tomorrow at 8:00', until: at8(1) },
    { label: 'Monday at 8:00', until: at8(toMonday) },
  ];
}

export function moveTargets(m: MessageSummary): { label: string; onSelect: () => void }[] {
  const s = appStore.getState();
  return s.folders
    .filter((f) => f.accountId === m.accountId && f.id !== m.folderId && f.role !== 'drafts')
    .map((f) => ({ label: f.name, onSelect: () => void appStore.getState().moveMessages([m.id], { folderId: f.id }) }));
}

export function saveName(subject: string): string {
  return `${(subject || 'message').replace(/[^A-Za-z0-9_ .-]+/g, '_').slice(0, 60)}.eml`;
}

export function saveAsFile(m: MessageSummary): void {
  api.saveMessage(m.id, saveName(m.subject)).then(
    (written) => { if (written) appStore.getState().showToast('Message saved'); },
    (e) => appStore.getState().showToast(errorText(e)),
  );
}
