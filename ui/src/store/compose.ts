// The store's composing actions: opening the composer empty or prefilled,
// replies and forwards, the quick reply, drafts, mail links and sending with
// Undo or Cancel.
import { errorText, type Client } from '../api/client';
import type { LocalDraft, MessageDetail, OutboxItem, SendFailed, Signature } from '../api/types';
import {
  cleanReplyAll, forwardBlock, isMailLink, newDraft, outgoingDraft, parseMailLink, replyQuote, replyReferences,
  savedContent, scheduledWhen, senderAsRecipient, storedDraft, textToHtml, withPrefix,
  type Draft, type StoredDraft,
} from './draft';
import type { App, AppState } from './app';
import { loadReplyScrub, replyScrubLoaded } from './replyScrub';
import { undoSeconds } from './undoDelay';
import { holdsRemotePicture, keepSeenPictures, layOutAsIn, readingFrame, type LayoutFrame } from '../mail/quotePictures';

export type ReplyKind = 'reply' | 'reply-all' | 'forward';

export const TOO_LATE = 'Too late: the message has already been sent.';
const OPEN_AS_DRAFT = 'Open as draft';

/** A notice about a message that did not go as planned: its subject, the middle words, then the core's sentence. */
export function failedSendText(f: SendFailed, middle: string): string {
  return `"${f.subject || '(no subject)'}"${middle}${f.error}`;
}

/** The notice for a message the outbox holds for the user: the core's sentence says why. */
const heldText = (f: SendFailed) => failedSendText(f, ': ');

/**
 * The notice for a scheduled message, named by its subject as the held ones
 * are: with several scheduled, the notice says which one its Cancel takes back.
 */
const scheduledText = (sendAt: number, subject: string) =>
  `"${subject || '(no subject)'}": Scheduled for ${scheduledWhen(sendAt)}. Quillmere must be running then.`;

export interface ComposeActions {
  /** Opens the composer with a new draft; without any account, the add-account dialog. */
  compose(fields?: Partial<Draft>): void;
  /** Opens the composer prefilled from a message: the open one unless another is given. */
  reply(kind: ReplyKind, html?: string, message?: MessageDetail | null): void;
  /** Sends a reply with the account's reply signature at once, without the composer. */
  quickReply(text: string, message?: MessageDetail | null): Promise<void>;
  /** Takes the open server draft up as a local draft, with its attachments, and opens it in the composer. */
  editDraft(): Promise<void>;
  openDraft(id: number): void;
  closeCompose(): void;
  saveDraft(draft: Draft): Promise<number>;
  deleteDraft(id: number): Promise<void>;
  send(draft: Draft, signature?: Signature | null, sendAt?: number | null): Promise<void>;
  openLink(url: string): Promise<void>;
  /** Makes a message the outbox holds a draft again and opens it in the composer. */
  reopenHeld(outboxId: number): Promise<void>;
  /** Announces held messages one after another, each offering to open it as a draft, until acted on or dismissed. */
  announceHeld(held: SendFailed[]): void;
  /**
   * Announces what an earlier run left in the outbox: the held messages, then
   * the scheduled ones, each with Cancel (which makes it a draft again).
   */
  announceOutbox(): Promise<void>;
}

type Set = (partial: Partial<AppState>) => void;
type Get = () => App;

export const nowSeconds = () => Math.floor(Date.now() / 1000);

/** The account's signature for replies, or none when it has no default or the default is gone. */
export function replySignature(s: Pick<AppState, 'signatures' | 'signatureDefaults'>, accountId: number): Signature | null {
  const id = s.signatureDefaults.find((d) => d.accountId === accountId)?.replyId;
  return id == null ? null : s.signatures.find((x) => x.id === id) ?? null;
}

function ownAddress(s: AppState, accountId: number): string {
  return s.accounts.find((a) => a.id === accountId)?.address ?? '';
}

/** The reply, reply-all or forward draft for a message, with the body given. */
export function replyDraft(s: AppState, m: MessageDetail, kind: ReplyKind, html = ''): Draft {
  const common = { accountId: m.accountId, isReply: true };
  if (kind === 'forward') {
    return newDraft(m.accountId, {
      ...common,
      html: (html || '<p></p>') + forwardBlock(m),
      subject: withPrefix('Fw', m.subject),
      ...(m.attachments.length > 0
        ? { forwarded: { messageId: m.id, items: m.attachments.map((a, index) => ({ index, name: a.name, size: a.size })) } }
        : {}),
    });
  }
  const base = {
    ...common,
    html,
    quote: replyQuote(m),
    subject: withPrefix('Re', m.subject),
    inReplyTo: m.messageIdHeader || null,
    references: replyReferences(m),
  };
  if (kind === 'reply') return newDraft(m.accountId, { ...base, to: senderAsRecipient(m) });
  const own = ownAddress(s, m.accountId);
  const seen = new Set<string>();
  return newDraft(m.accountId, {
    ...base,
    to: cleanReplyAll([senderAsRecipient(m), m.toAddresses], own, seen),
    cc: cleanReplyAll([m.ccAddresses], own, seen),
  });
}

/**
 * A quote without the remote pictures a reader would not see, judged in the
 * reading pane as it was when the reply was begun (quotePictures.ts).
 */
export type SeenPictures = (quote: string, pane: LayoutFrame | null) => Promise<string>;

const keepPicturesSeenIn: SeenPictures = (quote, pane) => keepSeenPictures(quote, layOutAsIn(pane));

export function composeActions(
  set: Set, get: Get, client: Client, seenPictures: SeenPictures = keepPicturesSeenIn,
): ComposeActions {
  const fail = (e: unknown) => get().showToast(errorText(e));

  /** The draft once its quote keeps only the pictures a reader would see; at once when it has no remote picture. */
  const withSeenPictures = (d: Draft, pane: LayoutFrame | null): Draft | Promise<Draft> =>
    holdsRemotePicture(d.quote) ? seenPictures(d.quote, pane).then((quote) => ({ ...d, quote })) : d;

  const closeMessage = { messageId: null, selected: [], thread: [], detail: null, detailError: null };

  /** The notice's Undo or Cancel: the message comes back as a saved draft, open in the composer. */
  const takeBack = (outboxId: number, draft: Draft) => async () => {
    let cancelled: boolean;
    try {
      cancelled = await client.cancelSend(outboxId);
    } catch (e) {
      fail(e);
      return;
    }
    if (!cancelled) {
      get().showToast(TOO_LATE);
      return;
    }
    const copy: Draft = { ...draft };
    delete copy.id;
    try {
      const id = await get().saveDraft(copy);
      set({ draft: { ...copy, id } });
    } catch (e) {
      // Not saved, but still open with everything written, so nothing is lost.
      set({ draft: copy });
      fail(e);
    }
  };

  const heldNotice = (f: SendFailed) => ({
    outboxId: f.id,
    text: heldText(f),
    action: { label: OPEN_AS_DRAFT, run: () => { get().settle(f.id); void get().reopenHeld(f.id); } },
  });

  /** A message the core took up as a local draft, opened in the composer in place of the message. */
  const openTakenUp = async (takeUp: () => Promise<LocalDraft>) => {
    let stored: LocalDraft;
    try {
      stored = await takeUp();
    } catch (e) {
      fail(e);
      return;
    }
    const parsed = storedDraft(stored);
    if (!parsed) return;
    // Fields the stored content lacks take a new draft's values.
    const draft: StoredDraft = { ...newDraft(parsed.accountId), ...parsed };
    set({ drafts: [draft, ...get().drafts.filter((d) => d.id !== draft.id)], draft: { ...draft }, ...closeMessage });
  };

  return {
    compose(fields = {}) {
      const s = get();
      if (s.accounts.length === 0) {
        s.setDialog('add-account');
        return;
      }
      const folderAccount = s.folders.find((f) => f.id === s.folderId)?.accountId;
      const accountId = s.accounts.some((a) => a.id === folderAccount) ? folderAccount! : s.accounts[0].id;
      set({ draft: newDraft(accountId, fields) });
    },

    reply(kind, html = '', message) {
      const m = message ?? get().detail;
      if (!m) return;
      // The pane as the reader sees it now: the quote keeps the pictures it
      // showed when the reply was begun, whatever the pane does while the
      // quote's scrub loads.
      const pane = readingFrame();
      const open = () => {
        const draft = withSeenPictures(replyDraft(get(), m, kind, html), pane);
        if (draft instanceof Promise) draft.then((d) => get().compose(d), fail);
        else get().compose(draft);
      };
      // A quote needs the display scrub; it has normally come with the reading pane.
      if (kind === 'forward' || !m.html || replyScrubLoaded()) open();
      else loadReplyScrub().then(open, fail);
    },

    async quickReply(text, message) {
      const m = message ?? get().detail;
      if (!m || text.trim() === '') return;
      const pane = readingFrame();
      if (m.html) await loadReplyScrub();
      const draft = { ...(await withSeenPictures(replyDraft(get(), m, 'reply'), pane)), html: textToHtml(text.trim()) };
      await get().send(draft, replySignature(get(), m.accountId));
    },

    async editDraft() {
      const m = get().detail;
      if (!m) return;
      await openTakenUp(() => client.editDraft(m.id));
    },

    openDraft(id) {
      const entry = get().drafts.find((d) => d.id === id);
      if (!entry) return;
      set({ draft: { ...entry }, ...closeMessage });
    },

    closeCompose() {
      set({ draft: null });
    },

    async saveDraft(draft) {
      const id = await client.saveDraft(draft.id ?? null, draft.accountId, savedContent(draft), draft.messageId ?? null);
      const stored: StoredDraft = { ...draft, id, updatedAt: nowSeconds() };
      set({ drafts: [stored, ...get().drafts.filter((d) => d.id !== id)] });
      return id;
    },

    async deleteDraft(id) {
      set({ drafts: get().drafts.filter((d) => d.id !== id) });
      await client.deleteDraft(id);
    },

    async send(draft, signature = null, sendAt = null) {
      const delay = undoSeconds(get().settings);
      const at = sendAt ?? nowSeconds() + delay;
      const outboxId = await client.sendMessage(outgoingDraft(draft, signature, at));
      set({ draft: null });
      if (draft.id != null) void get().deleteDraft(draft.id).catch(() => undefined);
      const action = (label: string) => ({ label, run: () => void takeBack(outboxId, draft)() });
      if (sendAt != null) {
        // Reachable until it leaves: the notice stays until Cancel, dismissal or sending.
        get().stand([{
          outboxId,
          text: scheduledText(sendAt, draft.subject),
          action: { label: 'Cancel', run: () => { get().settle(outboxId); void takeBack(outboxId, draft)(); } },
        }]);
      } else if (delay > 0) {
        get().showToast(`Sending in ${delay} ${delay === 1 ? 'second' : 'seconds'}`, action('Undo'), at * 1000);
      } else {
        get().showToast('Sending…', action('Undo'));
      }
    },

    async reopenHeld(outboxId) {
      await openTakenUp(() => client.reopenSend(outboxId));
    },

    announceHeld(held) {
      get().stand(held.map(heldNotice));
    },

    async announceOutbox() {
      let held: SendFailed[];
      let queued: OutboxItem[];
      try {
        [held, queued] = await Promise.all([client.heldSends(), client.listOutbox()]);
      } catch {
        return;
      }
      const heldIds = new Set(held.map((f) => f.id));
      const now = nowSeconds();
      // Scheduled and never tried: a message whose send failed waits for its retry instead.
      const scheduled = queued.filter((m) => !heldIds.has(m.id) && m.attempts === 0 && m.lastError === null && m.sendAt > now);
      get().stand([
        ...held.map(heldNotice),
        ...scheduled.map((m) => ({
          outboxId: m.id,
          text: scheduledText(m.sendAt, m.subject),
          action: { label: 'Cancel', run: () => { get().settle(m.id); void get().reopenHeld(m.id); } },
        })),
      ]);
    },

    async openLink(url) {
      if (!isMailLink(url)) {
        try {
          await client.openLink(url);
        } catch (e) {
          fail(e);
        }
        return;
      }
      const link = parseMailLink(url);
      const open = get().detail;
      get().compose({
        to: link.to,
        cc: link.cc,
        subject: link.subject,
        html: textToHtml(link.body, true),
        ...(open ? { accountId: open.accountId } : {}),
      });
    },
  };
}
