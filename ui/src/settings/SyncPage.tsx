// Settings, Sync and storage: how far back message text is kept, and each
// account's synchronisation.
import { Button } from '../controls/controls';
import { statusText } from '../lib/syncStatus';
import { useApp } from '../store/app';
import { Hint, OptionGroup, SubHeading } from './controls';
import { BODY_DAYS } from './prefs';

export function SyncPage() {
  const accounts = useApp((s) => s.accounts);
  const progress = useApp((s) => s.progress);
  const syncNow = useApp((s) => s.syncNow);
  return (
    <div>
      <OptionGroup group={BODY_DAYS} />
      <Hint>
        Sender, subject and date are always kept for all mail, so older messages stay searchable by those. Text of
        older messages is fetched when you open them or use "Search the server for more". Applies from the next
        sync; text already downloaded is kept.
      </Hint>
      <SubHeading>Sync status</SubHeading>
      <ul aria-label="Sync status" className="mb-4 space-y-2">
        {accounts.map((a) => {
          const p = progress[a.id];
          return (
            <li key={a.id} className="rounded-lg border border-edge px-3 py-2">
              <div className="selectable truncate font-semibold">{a.address}</div>
              <div className={`selectable text-[13px] ${p?.phase === 'error' ? 'text-danger' : 'text-ink2'}`}>
                {statusText(p) ?? 'Waiting…'}
              </div>
            </li>
          );
        })}
      </ul>
      <Button onClick={() => void syncNow()}>Sync now</Button>
    </div>
  );
}
