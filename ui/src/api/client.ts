import type {
  Account, AppInfo, Available, Contact, Folder, FlagChange, LocalDraft, MessageDetail,
  MessageSummary, MoveTarget, NewAccount, OutgoingDraft, Progress, Rule, SearchFilters,
  OutboxItem, PressMade, SendFailed, Signature, SignatureDefaults, UnhandledKey,
} from './types';
import {
  brokenTransport, detectMode, lazySampleTransport, shellTransport,
  type EventName, type Mode, type Transport,
} from './bridge';

/** The one sentence shown for a failed command. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return 'Something went wrong.';
}

type Args = Record<string, unknown>;

/** Parameters the caller left undefined are left out of the argument object. */
function defined(args: Args): Args {
  const out: Args = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

export function createClient(transport: Transport, real: boolean) {
  const call = <T>(cmd: string, args: Args = {}) => transport.invoke(cmd, defined(args)) as Promise<T>;

  const subscribe = <T>(event: EventName) => (callback: (payload: T) => void) => {
    let removed = false;
    const registration = transport
      .listen(event, (p) => { if (!removed) callback(p as T); })
      .catch(() => null);
    // Removing waits for the registration, so an early unsubscribe still takes effect.
    return () => {
      removed = true;
      void registration.then((unlisten) => unlisten?.());
    };
  };

  return {
    real,
    appInfo: () => call<AppInfo | null>('app_info'),
    listAccounts: () => call<Account[]>('list_accounts'),
    addAccount: (account: NewAccount) => call<Account>('add_account', { account }),
    googleSignIn: (address: string, displayName: string) => call<Account>('google_sign_in', { address, displayName }),
    removeAccount: (id: number) => call<null>('remove_account', { id }),
    reorderAccounts: (ids: number[]) => call<null>('reorder_accounts', { ids }),
    syncNow: () => call<null>('sync_now'),
    listFolders: () => call<Folder[]>('list_folders'),
    setFavorite: (folderId: number, favorite: boolean) => call<null>('set_favorite', { folderId, favorite }),
    markFolderRead: (folderId: number) => call<null>('mark_folder_read', { folderId }),
    listMessages: (folderId: number, focused: boolean | null, limit: number, offset: number, only: string | null) =>
      call<MessageSummary[]>('list_messages', { folderId, focused, limit, offset, only }),
    listPinned: (folderId: number, focused: boolean | null) => call<MessageSummary[]>('list_pinned', { folderId, focused }),
    search: (query: string, filters: SearchFilters) => call<MessageSummary[]>('search_messages', { query, filters }),
    searchServer: (query: string, accountId: number | null) => call<number>('search_server', { query, accountId }),
    getMessage: (id: number) => call<MessageDetail>('get_message', { id }),
    threadMessages: (id: number) => call<MessageSummary[]>('thread_messages', { id }),
    setFlags: (id: number, flags: FlagChange) =>
      call<null>('set_flags', {
        id,
        unread: flags.unread ?? null,
        flagged: flags.flagged ?? null,
        pinned: flags.pinned ?? null,
      }),
    moveMessages: (ids: number[], target: MoveTarget) =>
      call<number[]>('move_messages', {
        ids,
        folderId: 'folderId' in target && target.folderId !== undefined ? target.folderId : null,
        role: 'role' in target && target.role !== undefined ? target.role : null,
      }),
    deleteMessages: (ids: number[]) => call<number[]>('delete_messages', { ids }),
    undoMoves: (ops: number[]) => call<number>('undo_moves', { ops }),
    sweep: (id: number) => call<number[]>('sweep', { id }),
    setCategories: (id: number, categories: string[]) => call<null>('set_categories', { id, categories }),
    snooze: (id: number, until: number | null) => call<null>('snooze', { id, until }),
    blockSender: (id: number, wholeDomain: boolean) => call<number[]>('block_sender', { id, wholeDomain }),
    setSenderFocus: (id: number, focused: boolean) => call<null>('set_sender_focus', { id, focused }),
    sendMessage: (draft: OutgoingDraft) => call<number>('send_message', { draft }),
    cancelSend: (id: number) => call<boolean>('cancel_send', { id }),
    listOutbox: () => call<OutboxItem[]>('list_outbox'),
    heldSends: () => call<SendFailed[]>('held_sends'),
    reopenSend: (id: number) => call<LocalDraft>('reopen_send', { id }),
    editDraft: (id: number) => call<LocalDraft>('edit_draft', { id }),
    saveDraft: (id: number | null, accountId: number, content: string, messageId: string | null) =>
      call<number>('save_draft', { id, accountId, content, messageId }),
    unsubscribe: (id: number) => call<string>('unsubscribe', { id }),
    listDrafts: () => call<LocalDraft[]>('list_drafts'),
    deleteDraft: (id: number) => call<null>('delete_draft', { id }),
    suggestContacts: (typed: string) => call<Contact[]>('suggest_contacts', { typed }),
    pickFiles: () => call<string[]>('pick_attachments'),
    openPickedFile: (path: string) => call<null>('open_picked_file', { path }),
    saveAttachment: (id: number, index: number, name: string) => call<boolean>('save_attachment', { id, index, name }),
    openAttachment: (id: number, index: number, name: string) => call<null>('open_attachment', { id, index, name }),
    saveMessage: (id: number, name: string) => call<boolean>('save_message', { id, name }),
    messageSource: (id: number) => call<string>('message_source', { id }),
    listSignatures: () => call<Signature[]>('list_signatures'),
    saveSignature: (signature: Signature) => call<number>('save_signature', { signature }),
    deleteSignature: (id: number) => call<null>('delete_signature', { id }),
    signatureDefaults: () => call<SignatureDefaults[]>('signature_defaults'),
    setSignatureDefaults: (defaults: SignatureDefaults) => call<null>('set_signature_defaults', { defaults }),
    listRules: () => call<Rule[]>('list_rules'),
    saveRule: (rule: Rule) => call<number>('save_rule', { rule }),
    deleteRule: (id: number) => call<null>('delete_rule', { id }),
    updateStatus: () => call<Available | null>('update_status'),
    checkUpdate: () => call<Available | null>('check_update'),
    installUpdate: () => call<null>('install_update'),
    markReady: () => call<null>('mark_ready'),
    getSetting: (key: string) => call<string | null>('get_setting', { key }),
    setSetting: (key: string, value: string) => call<null>('set_setting', { key, value }),
    openLink: (url: string) => call<null>('open_link', { url }),
    /**
     * The display server's time once the frames drawn before asking are on
     * screen; null where the page has only its own clock (no display server's
     * clock to read, or the browser preview).
     */
    frameShownAt: () => call<number | null>('frame_shown_at'),

    onChanged: subscribe<number>('mail-changed'),
    onProgress: subscribe<Progress>('sync-progress'),
    onSendFailed: subscribe<SendFailed>('send-failed'),
    onSendHeld: subscribe<SendFailed>('send-held'),
    onSentCopyFailed: subscribe<SendFailed>('sent-copy-failed'),
    onOutboxChanged: subscribe<number>('outbox-changed'),
    onUpdate: subscribe<Available | null>('update-available'),
    /** Key presses the engine gave back untaken: those pressed inside a mail frame never reached the window. */
    onUnhandledKey: subscribe<UnhandledKey>('unhandled-key'),
    /** Links followed in a mail frame: the text after "#" of the link page's address the frame was kept from. */
    onLinkClicked: subscribe<unknown>('link-clicked'),
    /** Each press with the display server's time of it, told before the press's own event arrives. */
    onPressMade: subscribe<PressMade>('press-made'),
  };
}

export type Client = ReturnType<typeof createClient>;

function transportFor(mode: Mode): Transport {
  if (mode === 'real') return shellTransport(window.__QUILLMERE__!);
  if (mode === 'broken') return brokenTransport();
  return lazySampleTransport();
}

/** Decided once when the page's script loads; never changes during a page load. */
export const mode: Mode = typeof window === 'undefined' ? 'sample' : detectMode(window);

export const api: Client = createClient(
  typeof window === 'undefined' ? brokenTransport() : transportFor(mode),
  mode === 'real',
);
