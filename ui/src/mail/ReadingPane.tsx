// The right pane: the open message with its actions, conversation, sender,
// warnings, body, attachments and quick reply; or what stands in for it.
import { useLayoutEffect, useMemo, useRef } from 'react';
import { Archive, CircleAlert, MailOpen, Mail, Pencil, Trash2 } from 'lucide-react';
import type { MessageDetail } from '../api/types';
import { confirmed, trustedServer } from '../checks/auth';
import { useBrands } from '../checks/brands';
import { SenderAvatar } from '../checks/SenderAvatar';
import { messageReasons, warningsOn } from '../checks/warnings';
import { Button, CategoryDot, HitText } from '../controls/controls';
import { detailDate, fromUnix } from '../lib/format';
import { appStore, useApp } from '../store/app';
import { editDraft } from './composeActions';
import { MailFrame } from './MailFrame';
import { headerCutNote, privacyNote } from './readingText';
import { scrubbedBody } from './scrubAhead';
import { Attachments } from './reading/Attachments';
import { Conversation } from './reading/Conversation';
import { ListBar, noticeBar } from './reading/ListBar';
import { MessageToolbar } from './reading/MessageToolbar';
import { PlainBody } from './reading/PlainBody';
import { QuickReply, type QuickReplyHandle } from './reading/QuickReply';
import { WarningBanner } from './reading/WarningBanner';

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center text-ink2">{children}</div>;
}

const icon = { size: 17, strokeWidth: 1.6, 'aria-hidden': true } as const;

/** "Today 9:12" reads "today 9:12" after "·". */
function dateLine(seconds: number): string {
  return detailDate(fromUnix(seconds), new Date()).replace(/^(Today|Yesterday)/, (w) => w.toLowerCase());
}

function MultiSelection({ n }: { n: number }) {
  const s = appStore.getState();
  return (
    <Centered>
      <p className="text-ink">{n} messages selected</p>
      <div className="flex gap-2">
        <Button onClick={() => void s.moveMessages(s.targets(), { role: 'archive' })}>
          <Archive {...icon} />Archive
        </Button>
        <Button onClick={() => void s.deleteMessages(s.targets())}><Trash2 {...icon} />Delete</Button>
        <Button onClick={() => s.targets().forEach((id) => void s.setFlags(id, { unread: false }))}>
          <MailOpen {...icon} />Mark as read
        </Button>
      </div>
      <p>Drag the selection onto a folder to move it.</p>
    </Centered>
  );
}

// Kept from one message to the next, and there before the first opens, so
// the mail frames and their documents are reused (and the message the list
// opens next is laid out ahead, the first one while none is open). With no
// message it holds only the frames, out of sight. The parts holding state
// of their own (the banner, the mailing-list bar, the typed reply) are keyed
// by the message, so they never carry over, and the frame forgets "Show
// images" itself.
function MessageView({ m }: { m: MessageDetail | null }) {
  const thread = useApp((s) => s.thread);
  const query = useApp((s) => s.query);
  const folders = useApp((s) => s.folders);
  const accounts = useApp((s) => s.accounts);
  const settings = useApp((s) => s.settings);
  const blockSender = useApp((s) => s.blockSender);
  const brands = useBrands();
  const quick = useRef<QuickReplyHandle>(null);

  const inDrafts = m != null && folders.find((f) => f.id === m.folderId)?.role === 'drafts';
  const trusted = m ? trustedServer(accounts, m.accountId) : null;
  const senderConfirmed = m != null && confirmed(m.auth, trusted);
  const removeTrackers = settings.block_trackers !== 'off';
  const scrubbed = useMemo(
    () => (m?.html ? scrubbedBody(m.id, m.html, removeTrackers, location.href) : null),
    [m?.id, m?.html, removeTrackers],
  );
  const reasons = m && warningsOn(settings) ? messageReasons(m, trusted, scrubbed, brands) : [];
  const cutNote = m ? headerCutNote(m) : null;

  const frames = (
    <div className="flex flex-col">
      {m && !scrubbed && <PlainBody text={m.plain} search={query} />}
      <MailFrame
        id={m?.id ?? null}
        body={scrubbed?.body ?? null}
        note={scrubbed ? privacyNote(scrubbed.pixels, scrubbed.links) : null}
        sender={m?.fromAddress ?? ''}
        senderConfirmed={senderConfirmed}
      />
    </div>
  );
  // Each part keeps its place among the article's children with or without
  // a message, so the frames are never made again.
  return (
    <article
      aria-label={m ? 'Message' : undefined}
      aria-hidden={m ? undefined : true}
      className={m ? 'flex flex-col gap-3 p-5' : 'invisible h-0 overflow-hidden px-5'}
    >
      {m && <MessageToolbar m={m} inDrafts={inDrafts} onReply={() => quick.current?.focus()} />}
      {m && (
        <div className="flex flex-wrap items-center gap-2">
          <h1 className="selectable text-[23px] font-semibold leading-tight">
            {m.subject ? <HitText text={m.subject} search={query} /> : '(no subject)'}
          </h1>
          {m.categories.map((c) => <CategoryDot key={c} name={c} />)}
        </div>
      )}
      {m && thread.length > 1 && <Conversation thread={thread} openId={m.id} />}
      {m && (
        <div className="flex items-center gap-3">
          <SenderAvatar name={m.fromName} address={m.fromAddress} auth={m.auth} accountId={m.accountId} />
          <div className="min-w-0 flex-1">
            {/* Names come from the message: each is isolated (bdi), so that an
                override it leaves open cannot turn the address or the words
                after it around. */}
            <p className="selectable truncate">
              <bdi className="font-semibold">{m.fromName}</bdi>
              {m.fromAddress !== m.fromName && <span className="ml-1.5 text-ink3">{m.fromAddress}</span>}
            </p>
            <p className="truncate text-[13px] text-ink3">
              to <bdi>{m.to || 'undisclosed recipients'}</bdi>{m.cc && <>, cc <bdi>{m.cc}</bdi></>} · {dateLine(m.date)}
            </p>
          </div>
          {inDrafts && (
            <Button variant="primary" onClick={editDraft}><Pencil {...icon} />Edit draft</Button>
          )}
        </div>
      )}
      {cutNote && <p className={noticeBar}>{cutNote}</p>}
      {m && reasons.length > 0 && (
        <WarningBanner key={`warning ${m.id}`} reasons={reasons} onBlock={() => void blockSender(m.id, false)} />
      )}
      {m?.unsubscribe && !inDrafts && <ListBar key={`list ${m.id}`} m={m} />}
      {frames}
      {m && m.attachments.length > 0 && <Attachments id={m.id} list={m.attachments} />}
      {m && !inDrafts && <QuickReply key={`reply ${m.id}`} ref={quick} to={m.fromName || m.fromAddress} />}
    </article>
  );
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

  let body: React.ReactNode = null;
  if (ready && accounts.length === 0) {
    body = (
      <Centered>
        <Mail size={28} strokeWidth={1.6} aria-hidden="true" />
        <h2 className="text-lg font-semibold text-ink">Add your first account</h2>
        <p>Quillmere keeps your mail on this computer and in sync with your mail server.</p>
        <Button variant="primary" onClick={() => setDialog('add-account')}>Add account</Button>
      </Centered>
    );
  } else if (selected.length > 1) {
    body = <MultiSelection n={selected.length} />;
  } else if (messageId != null && detailError != null) {
    body = (
      <Centered>
        <CircleAlert size={28} strokeWidth={1.6} className="text-danger" aria-hidden="true" />
        <p className="text-ink">This message couldn't be loaded.</p>
        <p className="selectable">{detailError}</p>
        <Button onClick={() => void selectMessage(messageId)}>Try again</Button>
      </Centered>
    );
  } else if (!detail) {
    body = (
      <Centered>
        <Mail size={28} strokeWidth={1.6} aria-hidden="true" />
        <p>{messageId == null ? 'Select a message to read it' : 'Loading…'}</p>
      </Centered>
    );
  }
  // A message opens at its top, however far the one before was scrolled
  // (the pane is kept from message to message); the same message shown
  // again (its flags changed, or it was loaded again) stays where it is.
  const pane = useRef<HTMLElement>(null);
  const opened = useRef<number | null>(null);
  const shownId = body ? null : detail?.id ?? null;
  useLayoutEffect(() => {
    if (shownId === null || shownId === opened.current) return;
    opened.current = shownId;
    pane.current?.scrollTo(0, 0);
  }, [shownId]);

  // The message view stays in its place under whatever stands in for it.
  return (
    <section ref={pane} aria-label="Reading pane" className="h-full overflow-y-auto [scrollbar-gutter:stable]">
      {body}
      <MessageView m={body ? null : detail} />
    </section>
  );
}
