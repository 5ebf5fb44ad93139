// The mailing-list bar: leave the list by the means the message offers.
import { useState } from 'react';
import type { MessageDetail } from '../../api/types';
import { Button } from '../../controls/controls';
import { useApp } from '../../store/app';

export function unsubscribeText(how: MessageDetail['unsubscribe'], to: string | null): string {
  const who = to || 'the sender';
  if (how === 'one-click') return `Quillmere sends the request to ${who} for you.`;
  if (how === 'mail') return `Quillmere sends an unsubscribe message from your address to ${who}.`;
  return `The unsubscribe page at ${who} opens in your browser.`;
}

/** The look of the reading pane's one-line notices about the message: this bar, the cut header's note. */
export const noticeBar = 'flex flex-wrap items-center gap-2 rounded-[10px] bg-chip px-3 py-2 text-[13px] text-ink2';

export function ListBar({ m }: { m: MessageDetail }) {
  const unsubscribe = useApp((s) => s.unsubscribe);
  const [asking, setAsking] = useState(false);
  const [sending, setSending] = useState(false);
  if (!asking) {
    return (
      <div className={noticeBar}>
        <span className="flex-1">This is a mailing.</span>
        <Button onClick={() => setAsking(true)}>Unsubscribe</Button>
      </div>
    );
  }
  return (
    <div className={noticeBar}>
      <span className="flex-1">
        {/* The name is isolated: an override it leaves open cannot turn the address after it around. */}
        Ask <bdi>{m.fromName}</bdi> to stop sending you mail? {unsubscribeText(m.unsubscribe, m.unsubscribeTo)}
      </span>
      <Button
        variant="primary"
        disabled={sending}
        onClick={async () => {
          setSending(true);
          try {
            await unsubscribe();
          } finally {
            setSending(false);
            setAsking(false);
          }
        }}
      >
        {sending ? 'Sending…' : 'Unsubscribe'}
      </Button>
      <Button onClick={() => setAsking(false)}>Cancel</Button>
    </div>
  );
}
