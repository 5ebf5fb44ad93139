// Settings, Privacy: the protective switches, the blocked senders and the
// senders whose pictures are always shown.
import { Button } from '../controls/controls';
import { appStore, useApp } from '../store/app';
import { FramedList, Hint, OptionGroup, SubHeading, useWrite } from './controls';
import { blockedLabel, listWithout, PRIVACY_GROUPS, readList } from './prefs';

function SenderList({ listKey, empty, label, button }: {
  listKey: 'blocked_senders' | 'image_senders';
  empty: string;
  label: (entry: string) => string;
  button: string;
}) {
  const stored = useApp((s) => s.settings[listKey]);
  const write = useWrite();
  const entries = readList(stored);
  if (entries.length === 0) return <p className="mb-5 text-ink2">{empty}</p>;
  return (
    <FramedList label={listKey === 'blocked_senders' ? 'Blocked senders' : 'Senders whose images are always shown'}>
      {entries.map((entry, i) => (
        <li key={`${i}-${entry}`} className="flex items-center gap-2 px-3 py-1.5">
          <span className="selectable min-w-0 flex-1 truncate">{label(entry)}</span>
          <Button
            variant="ghost"
            aria-label={`${button} ${label(entry)}`}
            // The whole list is written again, read from the latest stored value.
            onClick={() => write(listKey, listWithout(appStore.getState().settings[listKey], entry))}
          >
            {button}
          </Button>
        </li>
      ))}
    </FramedList>
  );
}

export function PrivacyPage() {
  return (
    <div>
      {PRIVACY_GROUPS.map(([g, text]) => (
        <div key={g.key}>
          <OptionGroup group={g} />
          <Hint>{text}</Hint>
        </div>
      ))}
      <SubHeading>Blocked senders</SubHeading>
      <Hint>
        Mail from these senders goes straight to Junk, without a notification. To block someone, right-click one of
        their messages and choose "Block sender". Quillmere does the moving, so it happens while Quillmere is running.
      </Hint>
      <SenderList listKey="blocked_senders" empty="Nobody is blocked." label={blockedLabel} button="Unblock" />
      <SubHeading>Senders whose images are always shown</SubHeading>
      <Hint>
        Pictures from the internet load without asking for these senders. Add one with "Always from this sender" above
        a message.
      </Hint>
      <SenderList listKey="image_senders" empty="No senders yet." label={(e) => e} button="Remove" />
      <Hint>
        Always on: the mail database is encrypted, passwords stay in the system's password store, and pictures from
        the internet are loaded only when you ask.
      </Hint>
    </div>
  );
}
