// The editor for one outgoing message. It edits its own copy of the store's
// draft, saves it as a draft 1500 ms after the last change and hands it to the
// store's send.
import { useEffect, useId, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import { Clock, Paperclip, Send, Signature as SignatureIcon, Trash2, X } from 'lucide-react';
import { api, errorText } from '../api/client';
import type { Signature } from '../api/types';
import { Button, IconButton } from '../controls/controls';
import { MenuItems } from '../controls/Menu';
import { isMacAgent } from '../frame/shortcuts';
import { firstRefusal } from '../lib/addressList';
import { size } from '../lib/format';
import { signatureHtml } from '../lib/signatureHtml';
import { appStore, useApp } from '../store/app';
import { attachmentName, ownSignaturePreview, pictureData, type Draft, type ForwardItem } from '../store/draft';
import { fixedReader, type DocumentReader } from './blockHtml';
import { Editor } from './Editor';
import { FIELD_INPUT, FIELD_LABEL, FIELD_ROW, RecipientField } from './RecipientField';
import { PendingSave, SavedFlag } from './saveChain';
import { chosenTime, mondayAtEight, tomorrowAtEight } from './sendLater';

export const DRAFT_SAVE_DELAY_MS = 1500;
export const NO_RECIPIENT = 'Add at least one recipient.';
export const QUOTE_NOTE = 'The original message is included below your text.';
/** The signature choice of a message that carries its own, kept apart from its text. */
export const OWN_SIGNATURE = "The message's own";
const OWN = 'own';

/** The signature an account uses by default for this kind of draft, or none. */
export function defaultSignatureId(
  defaults: { accountId: number; newId: number | null; replyId: number | null }[], accountId: number, isReply: boolean,
): number | null {
  const entry = defaults.find((d) => d.accountId === accountId);
  return (isReply ? entry?.replyId : entry?.newId) ?? null;
}


function SendLater({ onPick }: { onPick: (at: number) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => { if (!box.current?.contains(e.target as Node)) setOpen(false); };
    const esc = (e: globalThis.KeyboardEvent) => { if (e.key === 'Escape') setOpen(false); };
    window.addEventListener('mousedown', away);
    window.addEventListener('keydown', esc);
    return () => {
      window.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', esc);
    };
  }, [open]);
  return (
    <div ref={box} className="relative">
      <Button aria-haspopup="menu" aria-expanded={open} aria-label="Send later" onClick={() => setOpen(!open)}>
        <Clock size={16} strokeWidth={1.6} aria-hidden="true" /> Send later
      </Button>
      {open && (
        <div role="menu" aria-label="Send later" className="absolute left-0 top-full z-30 mt-1 min-w-[12rem] rounded-[10px] border border-edge bg-card py-1 shadow-xl">
          <MenuItems
            close={() => setOpen(false)}
            entries={[
              { label: 'Tomorrow at 8:00', onSelect: () => onPick(tomorrowAtEight(new Date())) },
              { label: 'Monday at 8:00', onSelect: () => onPick(mondayAtEight(new Date())) },
            ]}
          />
        </div>
      )}
    </div>
  );
}

function SavedStatus({ flag }: { flag: SavedFlag }) {
  const saved = useSyncExternalStore(flag.subscribe, flag.get);
  // Its box takes the size of the room kept for the text and keeps what
  // happens inside to itself, so the words coming or going lay out and
  // paint nothing around it (the message's long text among them).
  return <span role="status" className="[contain:strict] [grid-area:1/1]">{saved ? 'Draft saved' : ''}</span>;
}

export function Composer({ draft }: { draft: Draft }) {
  const accounts = useApp((s) => s.accounts);
  const signatures = useApp((s) => s.signatures);
  const signatureDefaults = useApp((s) => s.signatureDefaults);

  const [accountId, setAccountId] = useState(draft.accountId);
  const [to, setTo] = useState(draft.to);
  const [cc, setCc] = useState(draft.cc);
  const [bcc, setBcc] = useState(draft.bcc);
  const [subject, setSubject] = useState(draft.subject);
  const [copies, setCopies] = useState(draft.cc !== '' || draft.bcc !== '');
  const [attachments, setAttachments] = useState(draft.attachments);
  const [forwarded, setForwarded] = useState<ForwardItem[]>(draft.forwarded?.items ?? []);
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const saved = useMemo(() => new SavedFlag(draft.id != null), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [time, setTime] = useState('');
  const fromId = useId();
  const subjectId = useId();
  const timeId = useId();

  // A message taken up again already carries its signature: none is added
  // unless the user chooses one.
  const carriesOwn = draft.ownSignature !== undefined;
  const defaultId: number | typeof OWN | null = carriesOwn
    ? (draft.ownSignature ? OWN : null)
    : defaultSignatureId(signatureDefaults, accountId, draft.isReply);
  const [chosen, setChosen] = useState(defaultId);
  useEffect(() => setChosen(defaultId), [defaultId]);
  const signature: Signature | null = signatures.find((s) => s.id === chosen) ?? null;

  // The body is held outside the rendered state, as a reader of the editor's
  // document: typing neither redraws the composer nor writes out the HTML,
  // which happens only when a save or the send takes the draft.
  const body = useRef<DocumentReader>(fixedReader(draft.html));
  const draftId = useRef(draft.id ?? null);
  const sendingNow = useRef(false);
  const fields = { accountId, to, cc, bcc, subject, attachments, forwarded };
  const latest = useRef(fields);
  latest.current = fields;

  const current = (): Draft => {
    const f = latest.current;
    const d: Draft = {
      ...draft, id: draftId.current, accountId: f.accountId, to: f.to, cc: f.cc, bcc: f.bcc, subject: f.subject,
      html: body.current(), attachments: f.attachments,
    };
    if (draft.forwarded) d.forwarded = { messageId: draft.forwarded.messageId, items: f.forwarded };
    if (d.id == null) delete d.id;
    return d;
  };

  const autosave = useMemo(() => new PendingSave(DRAFT_SAVE_DELAY_MS, async () => {
    try {
      // Whatever of a long body is not yet written out is written between
      // keys; the draft then takes the body as it stands at once.
      await body.current.prepare();
      draftId.current = await appStore.getState().saveDraft(current());
      saved.set(true);
    } catch (e) {
      console.error('save_draft failed', e);
    }
  }), []); // eslint-disable-line react-hooks/exhaustive-deps

  // Closed by anything but send or discard (opening a message or a folder): save what is pending.
  useEffect(() => () => autosave.flush(), [autosave]);

  const edited = () => {
    saved.clearAfterFrame();
    autosave.edit();
  };
  const editWith = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    edited();
  };

  /** The draft as sent: its own signature only while that is the one chosen. */
  const sent = (): Draft => {
    const d = current();
    if (chosen !== OWN && d.ownSignature) d.ownSignature = '';
    return d;
  };

  const send = async (at: number | null = null) => {
    if (sendingNow.current) return;
    if (![to, cc, bcc].some((x) => x.trim() !== '')) {
      setError(NO_RECIPIENT);
      return;
    }
    // The core refuses the same entries with the same sentence; said here,
    // it comes at once and names an unseen character while the text is in view.
    const refused = firstRefusal(to, cc, bcc);
    if (refused !== null) {
      setError(refused);
      return;
    }
    sendingNow.current = true;
    setError('');
    setSending(true);
    await autosave.stop();
    try {
      await appStore.getState().send(sent(), signature, at);
    } catch (e) {
      autosave.resume();
      setError(errorText(e));
      setSending(false);
      sendingNow.current = false;
    }
  };

  const schedule = () => {
    const at = chosenTime(time, new Date());
    if (typeof at === 'string') setError(at);
    else void send(at);
  };

  const discard = async () => {
    await autosave.stop();
    const s = appStore.getState();
    if (draftId.current != null) void s.deleteDraft(draftId.current).catch((e) => s.showToast(errorText(e)));
    s.closeCompose();
  };

  const attach = async () => {
    try {
      const picked = await api.pickFiles();
      const add = picked.filter((p) => !latest.current.attachments.includes(p));
      if (add.length === 0) return;
      setAttachments([...latest.current.attachments, ...add]);
      edited();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const openPicked = (path: string) => api.openPickedFile(path).catch((e) => setError(errorText(e)));

  const onKeyDown = (e: KeyboardEvent) => {
    const mod = isMacAgent(navigator.userAgent) ? e.metaKey : e.ctrlKey;
    if (!mod || e.key !== 'Enter' || e.defaultPrevented) return;
    e.preventDefault();
    void send();
  };

  const toolbarEnd = (
    <>
      <Button variant="ghost" onClick={() => void attach()} className="h-8 px-2.5">
        <Paperclip size={16} strokeWidth={1.6} aria-hidden="true" /> Attach
      </Button>
      <label className="inline-flex items-center gap-1 text-ink2">
        <SignatureIcon size={16} strokeWidth={1.6} aria-hidden="true" />
        <select
          aria-label="Signature"
          className="h-8 rounded-lg border border-edge bg-card px-2 text-[13px] text-ink"
          value={chosen === OWN ? OWN : signature ? String(signature.id) : ''}
          onChange={(e) => {
            const v = e.target.value;
            setChosen(v === '' ? null : v === OWN ? OWN : Number(v));
          }}
        >
          <option value="">No signature</option>
          {draft.ownSignature ? <option value={OWN}>{OWN_SIGNATURE}</option> : null}
          {signatures.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
        </select>
      </label>
    </>
  );

  return (
    <section aria-label="New message" className="flex h-full min-h-0 flex-col" onKeyDown={onKeyDown}>
      <div className="flex flex-wrap items-center gap-2 border-b border-edge px-4 py-2">
        <Button variant="primary" onClick={() => void send()} disabled={sending}>
          <Send size={16} strokeWidth={1.6} aria-hidden="true" /> {sending ? 'Sending…' : 'Send'}
        </Button>
        <SendLater onPick={(at) => void send(at)} />
        <input
          id={timeId}
          type="datetime-local"
          aria-label="Send at a chosen time"
          className="h-[34px] rounded-lg border border-edge bg-card px-2 text-[13px] text-ink"
          value={time}
          onChange={(e) => setTime(e.target.value)}
        />
        {/* What comes and goes in this row while the user types keeps its room,
            so the row never wraps anew and moves the fields under it. */}
        <Button onClick={schedule} className={time === '' ? 'invisible' : undefined}>
          Schedule
        </Button>
        <span className="ml-auto grid text-[13px] text-ink2">
          <span aria-hidden="true" className="invisible [grid-area:1/1]">Draft saved</span>
          <SavedStatus flag={saved} />
        </span>
        <IconButton label="Discard draft" icon={<Trash2 size={18} strokeWidth={1.6} />} onClick={() => void discard()} />
      </div>

      <div className={FIELD_ROW}>
        <label htmlFor={fromId} className={FIELD_LABEL}>From</label>
        <select
          id={fromId}
          className="h-8 min-w-0 flex-1 bg-transparent text-ink"
          value={accountId}
          onChange={(e) => editWith(setAccountId)(Number(e.target.value))}
        >
          {accounts.map((a) => <option key={a.id} value={a.id}>{a.address}</option>)}
        </select>
        {!copies && <Button variant="ghost" className="h-8 px-2.5" onClick={() => setCopies(true)}>Cc Bcc</Button>}
      </div>
      <RecipientField label="To" value={to} onChange={editWith(setTo)} autoFocus={draft.to === ''} placeholder="name@company.com" />
      {copies && <RecipientField label="Cc" value={cc} onChange={editWith(setCc)} />}
      {copies && <RecipientField label="Bcc" value={bcc} onChange={editWith(setBcc)} />}
      <div className={FIELD_ROW}>
        <label htmlFor={subjectId} className={FIELD_LABEL}>Subject</label>
        <input id={subjectId} className={FIELD_INPUT} value={subject} onChange={(e) => editWith(setSubject)(e.target.value)} />
      </div>

      {error && <p role="alert" className="selectable mx-4 mt-2 rounded-lg bg-canvas px-3 py-2 text-danger [overflow-wrap:anywhere]">{error}</p>}

      <Editor
        label="Message"
        initial={draft.html}
        pictures={pictureData(draft.inlineImages)}
        autoFocus={draft.to !== ''}
        className="min-h-[10rem] flex-1"
        toolbarEnd={toolbarEnd}
        onModEnter={() => void send()}
        onEdit={(html) => {
          body.current = html;
          edited();
        }}
      />

      <div className="max-h-[40%] shrink-0 overflow-y-auto">
        {(signature || chosen === OWN) && (
          <div
            className="selectable mx-4 border-t border-dashed border-edge py-2 text-ink2"
            // The own signature is the core's cleaned HTML of the message.
            dangerouslySetInnerHTML={{ __html: signature ? signatureHtml(signature) : ownSignaturePreview(draft) }}
          />
        )}
        {draft.quote !== '' && <p className="mx-4 my-2 text-[13px] text-ink2">{QUOTE_NOTE}</p>}
        {(forwarded.length > 0 || attachments.length > 0) && (
          <ul aria-label="Attachments" className="mx-4 my-2 flex flex-wrap gap-1.5">
            {forwarded.map((f) => (
              <li key={`f${f.index}`} title="From the forwarded message" className="inline-flex items-center gap-1.5 rounded-full border border-edge bg-chip py-0.5 pl-3 pr-1 text-[13px]">
                <Paperclip size={14} strokeWidth={1.6} aria-hidden="true" />
                <span>{f.name}</span>
                <span className="text-[12px] text-ink2">{size(f.size)}</span>
                <IconButton
                  label={`Remove ${f.name}`}
                  className="h-6 w-6"
                  icon={<X size={14} strokeWidth={1.8} />}
                  onClick={() => editWith(setForwarded)(forwarded.filter((x) => x.index !== f.index))}
                />
              </li>
            ))}
            {attachments.map((p) => (
              <li key={p} title={p} className="inline-flex items-center gap-1 rounded-full border border-edge bg-chip py-0.5 pl-3 pr-1 text-[13px]">
                <button type="button" title={`Open ${p}`} className="inline-flex items-center gap-1.5 text-ink" onClick={() => void openPicked(p)}>
                  <Paperclip size={14} strokeWidth={1.6} aria-hidden="true" />
                  {attachmentName(draft, p)}
                </button>
                <IconButton
                  label="Remove attachment"
                  className="h-6 w-6"
                  icon={<X size={14} strokeWidth={1.8} />}
                  onClick={() => editWith(setAttachments)(attachments.filter((x) => x !== p))}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

export default Composer;
