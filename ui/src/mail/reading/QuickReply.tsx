// A short reply written under the message and sent without the composer.
import { forwardRef, useImperativeHandle, useRef, useState } from 'react';
import { Forward, Paperclip, Send, Signature } from 'lucide-react';
import { errorText } from '../../api/client';
import { Button, IconButton } from '../../controls/controls';
import { appStore } from '../../store/app';
import { quickReply, reply } from '../composeActions';
import { textToHtml } from '../readingText';

export interface QuickReplyHandle {
  focus(): void;
}

const icon = { size: 17, strokeWidth: 1.6, 'aria-hidden': true } as const;
const isMac = () => /mac/i.test(navigator.userAgent);

export const QuickReply = forwardRef<QuickReplyHandle, { to: string }>(function QuickReply({ to }, ref) {
  const area = useRef<HTMLTextAreaElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const busy = useRef(false);

  useImperativeHandle(ref, () => ({
    focus() {
      box.current?.scrollIntoView({ block: 'nearest' });
      area.current?.focus();
    },
  }));

  const send = async () => {
    if (busy.current) return;
    if (text.trim().length === 0) {
      area.current?.focus();
      return;
    }
    busy.current = true;
    setSending(true);
    try {
      await quickReply(text);
      setText('');
    } catch (e) {
      appStore.getState().showToast(errorText(e));
    } finally {
      busy.current = false;
      setSending(false);
    }
  };

  const rows = Math.min(8, Math.max(2, text.split('\n').length));
  const label = `Reply to ${to}`;
  return (
    <div ref={box} className="rounded-[14px] border border-edge bg-card p-2">
      <textarea
        id="quick-reply"
        ref={area}
        rows={rows}
        value={text}
        placeholder={label}
        aria-label={label}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          // Keys typed here never reach the window's shortcuts.
          e.stopPropagation();
          if (e.key === 'Enter' && (isMac() ? e.metaKey : e.ctrlKey)) {
            e.preventDefault();
            void send();
          }
        }}
        className="selectable w-full resize-none bg-transparent px-2 py-1 outline-none placeholder:text-ink3"
      />
      <div className="flex items-center gap-1">
        <IconButton label="Attach a file" icon={<Paperclip {...icon} />} onClick={() => reply('reply', textToHtml(text))} />
        <IconButton label="Signature and formatting" icon={<Signature {...icon} />} onClick={() => reply('reply', textToHtml(text))} />
        <IconButton label="Forward" icon={<Forward {...icon} />} onClick={() => reply('forward', textToHtml(text))} />
        <span className="flex-1" />
        <Button variant="primary" onClick={() => void send()}>
          <Send size={15} strokeWidth={1.6} aria-hidden="true" />
          {sending ? 'Sending…' : 'Send'}
        </Button>
      </div>
    </div>
  );
});
