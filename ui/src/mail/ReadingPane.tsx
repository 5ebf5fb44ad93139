// Placeholder for the reading pane: its empty, loading and error states, and
// the open message as plain text until the full pane lands.
import { CircleAlert, Ellipsis, Mail } from 'lucide-react';
import { DropdownMenu } from '../controls/Menu';
import { messageMenu } from './messageMenu';
import { useApp } from '../store/app';
import { Button } from '../controls/controls';
import { count, detailDate, fromUnix } from '../lib/format';

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center text-ink2">{children}</div>;
}

export function ReadingPane() {
  const ready = useApp((s) => s.ready);
  const accounts = useApp((s) => s.accounts);
  const messageId = useApp((s) => s.messageId);
  const selected = useApp((s) => s.selected);
  const detail = useApp((s) => s.detail);
  const detailError = useApp((s) => s.detailError);
  const setDialog = useApp((s) => s.setDialog);
  const selectMessage = useApp((s) => s.selectMessage);

  if (ready && accounts.length === 0) {
    return (
      <Centered>
        <Mail size={28} strokeWidth={1.6} aria-hidden="true" />
        <h2 className="text-lg font-semibold text-ink">Add your first account</h2>
        <p>Quillmere keeps your mail on this computer and in sync with your mail server.</p>
        <Button variant="primary" onClick={() => setDialog('add-account')}>Add account</Button>
      </Centered>
    );
  }
  if (selected.length > 1) {
    return (
      <Centered>
        <p className="text-ink">{count(selected.length, 'message')} selected</p>
        <p>Drag the selection onto a folder to move it.</p>
      </Centered>
    );
  }
  if (messageId != null && detailError != null) {
    return (
      <Centered>
        <CircleAlert size={28} strokeWidth={1.6} className="text-danger" aria-hidden="true" />
        <p className="text-ink">This message couldn't be loaded.</p>
        <p className="selectable">{detailError}</p>
        <Button onClick={() => void selectMessage(messageId)}>Try again</Button>
      </Centered>
    );
  }
  if (!detail) {
    return (
      <Centered>
        <Mail size={28} strokeWidth={1.6} aria-hidden="true" />
        <p>{messageId == null ? 'Select a message to read it' : 'Loading…'}</p>
      </Centered>
    );
  }
  return (
    <article aria-label="Message" className="h-full overflow-y-auto p-6">
      <div className="flex justify-end">
        <DropdownMenu label="More actions" entries={messageMenu(detail)} align="right">
          <Ellipsis size={18} strokeWidth={1.6} aria-hidden="true" />
        </DropdownMenu>
      </div>
      <h1 className="selectable mb-2 text-xl font-semibold">{detail.subject || '(no subject)'}</h1>
      <p className="selectable text-ink2">
        {detail.fromName} &lt;{detail.fromAddress}&gt; · {detailDate(fromUnix(detail.date), new Date())}
      </p>
      <pre className="selectable mt-4 whitespace-pre-wrap font-[inherit]">{detail.plain}</pre>
    </article>
  );
}
