import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { api, errorText, type Client } from '../api/client';
import type {
  Account, Available, FlagChange, Folder, LocalDraft, MessageDetail, MessageSummary, MoveTarget,
  Progress, SearchFilters, Signature, SignatureDefaults,
} from '../api/types';
import { count, setTwelveHour } from '../lib/format';
import { DetailCache, sameLoad, type Loaded } from './cache';
import { firstDrawingDone } from './firstDrawing';
import { SENT_LINGER_MS } from '../frame/notice';
import { selectNotes as selectReleaseNotes } from '../lib/releaseNotes';
import { storedDraft, type Draft, type StoredDraft } from './draft';
import { composeActions, failedSendText, type ComposeActions, type SeenPictures } from './compose';
import { readUndoSeconds, undoSeconds, UNDO_KEY, UNDO_REFUSED } from './undoDelay';

export const ALL_INBOXES = -1;
export const PAGE_SIZE = 100;
export const NOTICE_MS = 7000;
export const SEARCH_DELAY_MS = 150;
export const CHANGE_DELAY_MS = 250;
const PREFETCH_FIRST = 12;

export const PREFERENCE_KEYS = [
  'theme', 'density', 'body_days', 'notifications', 'undo_seconds', 'google_client_id',
  'google_client_secret', 'block_trackers', 'phishing_warnings', 'brand_logos', 'close_to_tray',
  'start_at_login', 'focused_inbox', 'image_senders', 'blocked_senders', 'font', 'text_size',
  'time_format', 'onboarded', 'usage_stats', 'update_check', 'thread_collapsed', 'seen_version',
] as const;

export type Only = 'all' | 'unread' | 'flagged' | 'other';
export type DialogName = 'add-account' | 'settings';

export interface Notice {
  id: number;
  text: string;
  action: { label: string; run: () => void } | null;
  sendsAt: number | null;
  /**
   * The outbox message the notice asks the user to act on (a held or a
   * scheduled message): such a notice has no timer, and one shown over it
   * gives way to it again, until the user acts or dismisses it.
   */
  outboxId: number | null;
}

/** A notice about an outbox message, as `stand` takes it. */
export type StandingNotice = Pick<Notice, 'text' | 'action' | 'outboxId'> & { outboxId: number };

export type { Draft, StoredDraft } from './draft';

/** What the notes on what is new show; the dialog that draws them owns the details. */
export interface WhatsNew {
  version: string;
  [key: string]: unknown;
}

export type SelectNotes = (running: string, seen: string | null, welcome: boolean) => WhatsNew | null;

export const defaultFilters = (): SearchFilters => ({
  accountId: null, hasAttachment: false, date: 'any', after: null, before: null,
});

export interface AppState {
  ready: boolean;
  accounts: Account[];
  folders: Folder[];
  folderId: number | null;
  only: Only;
  items: MessageSummary[];
  pinned: MessageSummary[];
  hasMore: boolean;
  messageId: number | null;
  selected: number[];
  detail: MessageDetail | null;
  detailError: string | null;
  thread: MessageSummary[];
  query: string;
  filters: SearchFilters;
  draft: Draft | null;
  drafts: StoredDraft[];
  /** The dialog shown, on top of any other. */
  dialog: DialogName | null;
  /** The dialog under it, shown again once it closes: Settings, under the add-account dialog opened from it. */
  dialogUnder: DialogName | null;
  sourceOf: number | null;
  welcome: boolean;
  settingsPage: string;
  progress: Record<number, Progress>;
  toast: Notice | null;
  /** The notices about outbox messages not yet acted on or dismissed, oldest first. */
  standing: Notice[];
  signatures: Signature[];
  signatureDefaults: SignatureDefaults[];
  settings: Record<string, string>;
  systemFont: { family: string; light: boolean };
  update: Available | null;
  whatsNew: WhatsNew | null;
}

export interface AppActions {
  init(): Promise<void>;
  refresh(): Promise<void>;
  loadPreferences(): Promise<void>;
  setSetting(key: string, value: string): Promise<void>;
  selectFolder(id: number): Promise<void>;
  setOnly(only: Only): Promise<void>;
  loadMore(): Promise<void>;
  prefetch(id: number): void;
  selectMessage(id: number, mode?: 'single' | 'toggle' | 'range'): Promise<void>;
  step(by: 1 | -1): void;
  setQuery(text: string): void;
  setFilters(part: Partial<SearchFilters>): Promise<void>;
  searchServer(): Promise<void>;
  setFlags(id: number, flags: FlagChange): Promise<void>;
  targets(): number[];
  moveMessages(ids: number[], target: MoveTarget): Promise<void>;
  deleteMessages(ids: number[]): Promise<void>;
  sweep(id: number): Promise<void>;
  setCategories(id: number, categories: string[]): Promise<void>;
  snooze(id: number, until: number | null): Promise<void>;
  blockSender(id: number, wholeDomain: boolean): Promise<void>;
  setSenderFocus(id: number, focused: boolean): Promise<void>;
  toggleFavorite(folder: Folder): Promise<void>;
  markFolderRead(folder: Folder): Promise<void>;
  syncNow(): Promise<void>;
  unsubscribe(): Promise<void>;
  showSource(id: number | null): void;
  setWelcome(on: boolean): void;
  setDialog(dialog: DialogName | null, page?: string): void;
  /** Opens the settings dialog, on the given page or on the one shown last. */
  openSettings(page?: string): void;
  openAddAccount(): void;
  showToast(text: string, action?: Notice['action'], sendsAt?: number | null): void;
  /**
   * Adds notices about outbox messages (replacing an older one about the same
   * message) and shows the first of them, at once unless a passing notice with
   * an action of its own (Undo) is shown: then when it has gone.
   */
  stand(notices: StandingNotice[]): void;
  /** Removes the notice about the outbox message, shown or waiting. */
  settle(outboxId: number): void;
  dismissToast(): void;
  dismissWhatsNew(): void;
  /** The list load; exposed for views and tests. */
  loadList(keepLength?: boolean): Promise<void>;
}

export type App = AppState & AppActions & ComposeActions;

const prefetchWatchers = new Set<(detail: MessageDetail) => void>();
// The first messages are fetched ahead before the reading pane has loaded.
let prefetchedEarly: MessageDetail[] = [];

/**
 * Tells `watch` of each message fetched ahead, so its display can be
 * prepared while the page is idle; also of the last few fetched before it came.
 */
export function watchPrefetch(watch: (detail: MessageDetail) => void) {
  prefetchWatchers.add(watch);
  const early = prefetchedEarly;
  prefetchedEarly = [];
  early.forEach(watch);
}

function notePrefetched(detail: MessageDetail) {
  if (prefetchWatchers.size === 0) prefetchedEarly = [...prefetchedEarly, detail].slice(-PREFETCH_FIRST);
  prefetchWatchers.forEach((w) => w(detail));
}

export function allInboxes(folders: Folder[]): Folder {
  return {
    id: ALL_INBOXES, accountId: 0, name: 'All inboxes', role: 'inbox', favorite: true,
    unread: folders.filter((f) => f.role === 'inbox').reduce((sum, f) => sum + f.unread, 0), parentId: null,
  };
}

export function currentFolder(s: Pick<AppState, 'folderId' | 'folders'>): Folder | null {
  if (s.folderId === ALL_INBOXES) return allInboxes(s.folders);
  return s.folders.find((f) => f.id === s.folderId) ?? null;
}

export const searching = (s: Pick<AppState, 'query'>) => s.query.trim().length > 0;

export function visibleOrder(s: Pick<AppState, 'query' | 'items' | 'pinned'>): MessageSummary[] {
  if (searching(s)) return s.items;
  const pinnedIds = new Set(s.pinned.map((m) => m.id));
  return [...s.pinned, ...s.items.filter((m) => !pinnedIds.has(m.id))];
}

/** The message a step down opens: the row below the open one, or the first while none is open. */
export function nextInOrder(s: Pick<AppState, 'query' | 'items' | 'pinned' | 'messageId'>): number | null {
  const order = visibleOrder(s);
  if (s.messageId == null) return order[0]?.id ?? null;
  const at = order.findIndex((m) => m.id === s.messageId);
  return at < 0 ? null : order[at + 1]?.id ?? null;
}

/** The message to open after `removed` leave the list, from the order before removal. */
export function nextAfterRemoval(order: number[], open: number | null, removed: Set<number>): number | null {
  if (open == null) return null;
  const at = order.indexOf(open);
  if (at < 0) return null;
  for (let i = at + 1; i < order.length; i++) if (!removed.has(order[i])) return order[i];
  for (let i = at - 1; i >= 0; i--) if (!removed.has(order[i])) return order[i];
  return null;
}

/**
 * Which dialogs show after one is opened or (with null) closed. Closing
 * closes the top one only. The add-account dialog opened from Settings lies
 * over it; opening a dialog that lies under the top one closes those over it;
 * any other opening replaces what was shown.
 */
export function stackDialog(
  s: Pick<AppState, 'dialog' | 'dialogUnder'>, open: DialogName | null,
): Pick<AppState, 'dialog' | 'dialogUnder'> {
  if (open === null) return { dialog: s.dialogUnder, dialogUnder: null };
  if (open === 'add-account' && s.dialog === 'settings') return { dialog: open, dialogUnder: 'settings' };
  return { dialog: open, dialogUnder: null };
}

/**
 * How long a notice stays. A countdown notice also stays until its "Sending…"
 * has been shown for its moment, which the undo delay alone would cut off.
 */
export function noticeDuration(
  settings: Record<string, string>, hasAction: boolean, sendsAt: number | null = null, nowMs = Date.now(),
): number {
  const base = hasAction ? Math.max(NOTICE_MS, undoSeconds(settings) * 1000) : NOTICE_MS;
  return sendsAt == null ? base : Math.max(base, sendsAt - nowMs + SENT_LINGER_MS);
}

const domainOf = (address: string) => address.slice(address.lastIndexOf('@') + 1).toLowerCase();

function parseDrafts(list: LocalDraft[]): StoredDraft[] {
  // A draft whose stored content is not a draft is left out.
  return list.map(storedDraft).filter((d): d is StoredDraft => d !== null);
}

export interface StoreDeps {
  client: Client;
  selectNotes?: SelectNotes;
  nextFrame?: (cb: () => void) => void;
  search?: () => string;
  /** Judges the remote pictures of a reply's quote; the page lays the quote out, tests stand in. */
  seenPictures?: SeenPictures;
}

export function createAppStore(deps: StoreDeps): StoreApi<App> {
  const client = deps.client;
  const selectNotes = deps.selectNotes ?? (() => null);
  const nextFrame = deps.nextFrame ?? ((cb) => requestAnimationFrame(() => cb()));
  const pageSearch = deps.search ?? (() => (typeof location === 'undefined' ? '' : location.search));

  let listGen = 0;
  let selectGen = 0;
  let prefetchGen = 0;
  let prefetchChain: Promise<unknown> = Promise.resolve();
  // During start-up, bodies are fetched ahead only once the first screen has
  // been drawn, so that drawing does not wait behind them.
  let prefetchGate: Promise<void> = Promise.resolve();
  let openPrefetchGate = () => {};
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  let changeTimer: ReturnType<typeof setTimeout> | undefined;
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  let noticeId = 0;
  let initStarted = false;
  // The account ids of the last refresh: the preferences kept per account
  // (signature defaults) are read again when an account goes or comes.
  let knownAccounts: string | null = null;
  /** The further page on its way, if any. */
  let paging: { gen: number; offset: number; done: Promise<void> } | null = null;

  const cache = new DetailCache(async (id): Promise<Loaded> => {
    const [detail, thread] = await Promise.all([client.getMessage(id), client.threadMessages(id)]);
    return { detail, thread };
  });

  const store = createStore<App>()((set, get) => {
    // Once a passing notice has gone: the first notice about an outbox message
    // that the user has not acted on or dismissed, if any.
    const showStanding = () => set({ toast: get().standing[0] ?? null });
    const fail = (e: unknown) => get().showToast(errorText(e));

    const listArgs = () => {
      const only = get().only;
      return {
        focused: only === 'other' ? false : null,
        state: only === 'unread' || only === 'flagged' ? only : null,
      };
    };

    const prefetchIds = (ids: number[]) => {
      const gen = ++prefetchGen;
      const gate = prefetchGate;
      for (const id of ids) {
        if (cache.has(id)) continue;
        prefetchChain = prefetchChain.then(() => gate).then(() => {
          if (gen !== prefetchGen || cache.has(id)) return;
          return cache.fetch(id).then((loaded) => notePrefetched(loaded.detail)).catch(() => undefined);
        });
      }
    };

    const removeFromList = (ids: number[]) => {
      const s = get();
      const order = visibleOrder(s).map((m) => m.id);
      const removed = new Set(ids);
      set({
        selected: s.selected.filter((id) => !removed.has(id)),
        items: s.items.filter((m) => !removed.has(m.id)),
        pinned: s.pinned.filter((m) => !removed.has(m.id)),
      });
      if (s.messageId == null || !removed.has(s.messageId)) return;
      const next = nextAfterRemoval(order, s.messageId, removed);
      if (next != null) void get().selectMessage(next);
      else set({ messageId: null, detail: null, thread: [] });
    };

    /** Runs an undo step, then reloads what the screen shows whatever its outcome. */
    const thenRefresh = <T>(p: Promise<T>, after: (v: T) => void = () => {}) => {
      void p.then(after, fail).then(() => get().refresh());
    };

    const undoNotice = (ops: number[]) =>
      ops.length === 0
        ? null
        : {
            label: 'Undo',
            run: () =>
              thenRefresh(client.undoMoves(ops), (undone) =>
                get().showToast(undone === ops.length
                  ? 'Undone'
                  : 'Too late to undo: the change has already reached the mail server.')),
          };

    const undoable = async (ids: number[], verb: string, run: () => Promise<number[]>) => {
      if (ids.length === 0) return;
      removeFromList(ids);
      try {
        const ops = await run();
        get().showToast(`${count(ids.length, 'message')} ${verb}`, undoNotice(ops));
      } catch (e) {
        fail(e);
        await get().refresh();
      }
    };

    const overlay = (id: number, fields: Partial<MessageSummary>) => {
      const s = get();
      const patch = (m: MessageSummary) => (m.id === id ? { ...m, ...fields } : m);
      set({
        items: s.items.map(patch),
        pinned: s.pinned.map(patch),
        detail: s.detail?.id === id ? { ...s.detail, ...fields } : s.detail,
      });
    };

    const findMessage = (id: number): MessageSummary | null =>
      get().items.find((m) => m.id === id) ?? (get().detail?.id === id ? get().detail : null);

    return {
      ready: false,
      accounts: [],
      folders: [],
      folderId: null,
      only: 'all',
      items: [],
      pinned: [],
      hasMore: false,
      messageId: null,
      selected: [],
      detail: null,
      detailError: null,
      thread: [],
      query: '',
      filters: defaultFilters(),
      draft: null,
      drafts: [],
      dialog: null,
      dialogUnder: null,
      sourceOf: null,
      welcome: false,
      settingsPage: 'accounts',
      progress: {},
      toast: null,
      standing: [],
      signatures: [],
      signatureDefaults: [],
      settings: {},
      systemFont: { family: '', light: false },
      update: null,
      whatsNew: null,

      ...composeActions(set, get, client, deps.seenPictures),

      async loadList(keepLength = false) {
        const gen = ++listGen;
        const s = get();
        try {
          if (searching(s)) {
            const items = await client.search(s.query, s.filters);
            if (gen !== listGen) return;
            set({ items, pinned: [], hasMore: false });
            prefetchIds(items.slice(0, PREFETCH_FIRST).map((m) => m.id));
            return;
          }
          const folder = currentFolder(s);
          if (!folder) {
            set({ items: [], pinned: [], hasMore: false });
            return;
          }
          const limit = keepLength ? Math.max(PAGE_SIZE, s.items.length) : PAGE_SIZE;
          const { focused, state } = listArgs();
          const [items, pinned] = await Promise.all([
            client.listMessages(folder.id, focused, limit, 0, state),
            client.listPinned(folder.id, focused),
          ]);
          if (gen !== listGen) return;
          set({ items, pinned, hasMore: items.length === limit });
          prefetchIds([...pinned, ...items].slice(0, PREFETCH_FIRST).map((m) => m.id));
        } catch {
          // A failed list load leaves the list as it was.
        }
      },

      async init() {
        if (initStarted) return;
        initStarted = true;
        prefetchGate = new Promise((resolve) => { openPrefetchGate = resolve; });
        client.onChanged(() => {
          clearTimeout(changeTimer);
          changeTimer = setTimeout(() => void get().refresh(), CHANGE_DELAY_MS);
        });
        client.onProgress((p) => set({ progress: { ...get().progress, [p.accountId]: p } }));
        client.onUpdate((u) => set({ update: u }));
        client.updateStatus().then((u) => set({ update: u }), () => undefined);
        client.onSendFailed((f) => get().showToast(failedSendText(f, ' could not be sent and will be retried. ')));
        client.onSendHeld((f) => get().announceHeld([f]));
        // A scheduled message has left: its notice has nothing left to offer.
        client.onOutboxChanged((id) => get().settle(id));
        client.onSentCopyFailed((f) =>
          get().showToast(failedSendText(f, ' was sent, but no copy could be saved in Sent. ')));

        let version: string | null = null;
        const infoDone = client.appInfo().then(
          (info) => {
            if (!info) return;
            version = info.version;
            set({ systemFont: { family: info.systemFont, light: info.systemFontLight } });
          },
          (e) => console.error('app_info failed', e),
        );

        await Promise.all([get().refresh(), get().loadPreferences()]);
        await infoDone;
        // Messages held or scheduled since an earlier run are announced again
        // until the user takes them back or they are sent.
        void get().announceOutbox();

        const settings = get().settings;
        const onboarded = settings.onboarded === 'yes';
        const welcomeDue = get().accounts.length === 0 && !onboarded;
        set({ ready: true, welcome: welcomeDue });
        if (!welcomeDue && !onboarded) void get().setSetting('onboarded', 'yes').catch(() => undefined);

        let running: string | null = version;
        let seen: string | null = settings.seen_version ?? null;
        if (!client.real && pageSearch().includes('whatsnew')) {
          running = '0.1.4';
          seen = '0.1.3';
        }
        if (running) {
          const notes = selectNotes(running, seen, welcomeDue);
          if (notes) set({ whatsNew: notes });
          else if (seen !== running) void get().setSetting('seen_version', running).catch(() => undefined);
        }

        nextFrame(() => nextFrame(() => {
          client.markReady().catch(() => undefined);
          openPrefetchGate();
          firstDrawingDone();
        }));
      },

      async refresh() {
        const [accounts, folders, drafts] = await Promise.all([
          client.listAccounts(), client.listFolders(), client.listDrafts(),
        ]).catch(() => [get().accounts, get().folders, null] as const);
        const ids = accounts.map((a) => a.id).sort((a, b) => a - b).join(',');
        const accountsChanged = knownAccounts !== null && ids !== knownAccounts;
        knownAccounts = ids;
        const id = get().folderId;
        let folderId: number | null;
        if (id === ALL_INBOXES && accounts.length > 0) folderId = id;
        else if (id != null && id !== ALL_INBOXES && folders.some((f) => f.id === id)) folderId = id;
        else folderId = folders.find((f) => f.role === 'inbox')?.id ?? null;
        set({ accounts, folders, folderId, ...(drafts ? { drafts: parseDrafts(drafts) } : {}) });
        await Promise.all([get().loadList(true), accountsChanged ? get().loadPreferences() : null]);
      },

      async loadPreferences() {
        const before = get().settings.focused_inbox;
        const [signatures, signatureDefaults, ...values] = await Promise.all([
          client.listSignatures().catch(() => get().signatures),
          client.signatureDefaults().catch(() => get().signatureDefaults),
          ...PREFERENCE_KEYS.map((k) => client.getSetting(k).catch(() => get().settings[k] ?? null)),
        ]);
        const settings: Record<string, string> = {};
        PREFERENCE_KEYS.forEach((k, i) => {
          const v = values[i] as string | null;
          if (v != null) settings[k] = v;
        });
        setTwelveHour(settings.time_format === '12');
        set({
          settings,
          signatures: signatures as Signature[],
          signatureDefaults: signatureDefaults as SignatureDefaults[],
        });
        if (settings.focused_inbox !== before) await get().loadList();
      },

      async setSetting(key, value) {
        // Refused before it is shown or stored, as the core refuses it.
        if (key === UNDO_KEY && readUndoSeconds(value) === null) throw new Error(UNDO_REFUSED);
        // Times are formatted while drawing: the clock must change before the
        // new settings redraw what is open (the reading pane is not reloaded).
        if (key === 'time_format') setTwelveHour(value === '12');
        set({ settings: { ...get().settings, [key]: value } });
        await client.setSetting(key, value);
        if (key === 'focused_inbox' || key === 'time_format') await get().loadList(true);
      },

      async selectFolder(id) {
        clearTimeout(searchTimer);
        set({
          folderId: id, only: 'all', messageId: null, selected: [], detail: null, detailError: null,
          thread: [], query: '', filters: defaultFilters(), draft: null, items: [], pinned: [],
        });
        await get().loadList();
      },

      async setOnly(only) {
        set({ only, items: [], selected: [] });
        await get().loadList();
      },

      loadMore() {
        const s = get();
        const folder = currentFolder(s);
        if (!folder || !s.hasMore || searching(s)) return Promise.resolve();
        // Every scroll event near the end asks; one request per list and position
        // answers them all.
        const gen = listGen;
        const offset = s.items.length;
        if (paging && paging.gen === gen && paging.offset === offset) return paging.done;
        const { focused, state } = listArgs();
        const done = client.listMessages(folder.id, focused, PAGE_SIZE, offset, state).then(
          (rows) => {
            // A reloaded list, or one that has changed length since, makes this page stale.
            if (gen !== listGen || get().items.length !== offset) return;
            set({ items: [...get().items, ...rows], hasMore: rows.length === PAGE_SIZE });
          },
          () => {
            // Left as it was; scrolling again retries.
          },
        ).finally(() => {
          if (paging?.done === done) paging = null;
        });
        paging = { gen, offset, done };
        return done;
      },

      prefetch(id) {
        prefetchIds([id]);
      },

      async selectMessage(id, mode = 'single') {
        const s = get();
        if (mode === 'toggle') {
          set({ selected: s.selected.includes(id) ? s.selected.filter((x) => x !== id) : [...s.selected, id] });
          return;
        }
        const order = visibleOrder(s);
        if (mode === 'range') {
          const ids = order.map((m) => m.id);
          const anchor = ids.indexOf(s.messageId ?? id);
          const to = ids.indexOf(id);
          if (anchor < 0 || to < 0) return;
          set({ selected: ids.slice(Math.min(anchor, to), Math.max(anchor, to) + 1) });
          return;
        }
        const gen = ++selectGen;
        const cached = cache.get(id);
        const row = order.find((m) => m.id === id);
        set({
          messageId: id,
          selected: [id],
          draft: null,
          detailError: null,
          detail: cached ? { ...cached.detail, ...(row ?? {}) } : null,
          thread: cached ? cached.thread : s.thread.some((m) => m.id === id) ? s.thread : [],
        });
        try {
          const loaded = await cache.fetch(id);
          if (gen !== selectGen) return;
          if (!sameLoad(get(), loaded)) set({ detail: loaded.detail, thread: loaded.thread });
          const at = order.findIndex((m) => m.id === id);
          const around = at < 0 ? [] : [order[at + 1], order[at + 2], order[at - 1]];
          prefetchIds([
            ...loaded.thread.map((m) => m.id).filter((x) => x !== id),
            ...around.filter((m): m is MessageSummary => !!m).map((m) => m.id),
          ]);
          if (loaded.detail.unread) void get().setFlags(id, { unread: false });
        } catch (e) {
          if (gen === selectGen) set({ detailError: errorText(e) });
        }
      },

      step(by) {
        const s = get();
        const order = visibleOrder(s);
        if (order.length === 0) return;
        const at = s.messageId == null ? -1 : order.findIndex((m) => m.id === s.messageId);
        if (at < 0) {
          void get().selectMessage(order[0].id);
          return;
        }
        const next = order[at + by];
        if (next) void get().selectMessage(next.id);
      },

      setQuery(text) {
        const wasSearching = searching(get());
        set({ query: text });
        clearTimeout(searchTimer);
        if (text.trim().length > 0) {
          searchTimer = setTimeout(() => void get().loadList(), SEARCH_DELAY_MS);
        } else if (wasSearching) {
          set({
            filters: defaultFilters(), messageId: null, selected: [], thread: [], items: [], pinned: [],
            detail: null,
          });
          void get().loadList();
        }
      },

      async setFilters(part) {
        set({ filters: { ...get().filters, ...part } });
        await get().loadList();
      },

      async searchServer() {
        const s = get();
        s.showToast('Searching the mail server…');
        try {
          const n = await client.searchServer(s.query, s.filters.accountId);
          get().showToast(n === 0
            ? 'The server found nothing more.'
            : `${count(n, 'more message')} downloaded from the server.`);
          await get().loadList();
        } catch (e) {
          fail(e);
        }
      },

      async setFlags(id, flags) {
        const fields: Partial<MessageSummary> = {};
        for (const k of ['unread', 'flagged', 'pinned'] as const) {
          if (flags[k] != null) fields[k] = flags[k]!;
        }
        overlay(id, fields);
        try {
          await client.setFlags(id, flags);
        } catch (e) {
          console.error('set_flags failed', e);
          await get().refresh();
        }
      },

      targets() {
        const s = get();
        if (s.selected.length > 0) return s.selected;
        return s.messageId != null ? [s.messageId] : [];
      },

      moveMessages(ids, target) {
        const verb = 'role' in target && target.role === 'archive' ? 'archived' : 'moved';
        return undoable(ids, verb, () => client.moveMessages(ids, target));
      },

      deleteMessages(ids) {
        return undoable(ids, 'deleted', () => client.deleteMessages(ids));
      },

      sweep(id) {
        const s = get();
        const sender = (s.items.find((m) => m.id === id) ?? (s.detail?.id === id ? s.detail : null))?.fromAddress;
        const same = sender == null ? [] : visibleOrder(s).filter((m) => m.fromAddress === sender).map((m) => m.id);
        return undoable(same.length > 0 ? same : [id], 'deleted', () => client.sweep(id));
      },

      async setCategories(id, categories) {
        overlay(id, { categories });
        try {
          await client.setCategories(id, categories);
        } catch (e) {
          fail(e);
          await get().refresh();
        }
      },

      async snooze(id, until) {
        try {
          await client.snooze(id, until);
        } catch (e) {
          fail(e);
          return;
        }
        if (until == null) return;
        removeFromList([id]);
        get().showToast('Snoozed. It returns to the top of the folder, unread.', {
          label: 'Undo',
          run: () => thenRefresh(client.snooze(id, null)),
        });
      },

      async blockSender(id, wholeDomain) {
        const m = findMessage(id);
        if (!m) return;
        const address = m.fromAddress;
        const domain = domainOf(address);
        const who = wholeDomain ? `everyone at ${domain}` : address;
        const s = get();
        const folderRole = s.folders.find((f) => f.id === m.folderId)?.role;
        if (folderRole === 'inbox') {
          const same = visibleOrder(s).filter((x) => {
            if (!wholeDomain) return x.fromAddress.toLowerCase() === address.toLowerCase();
            const d = domainOf(x.fromAddress);
            return d === domain || d.endsWith(`.${domain}`);
          });
          removeFromList(same.map((x) => x.id));
        }
        try {
          const ops = await client.blockSender(id, wholeDomain);
          await Promise.all([get().loadPreferences(), get().refresh()]);
          get().showToast(
            `Blocked ${who}. Their mail now goes to Junk. Unblock in Settings, Privacy.`,
            ops.length > 0
              ? {
                  label: 'Undo move',
                  run: () => thenRefresh(client.undoMoves(ops)),
                }
              : null,
          );
        } catch (e) {
          fail(e);
          await get().refresh();
        }
      },

      async setSenderFocus(id, focused) {
        try {
          await client.setSenderFocus(id, focused);
          get().showToast(`Mail from this sender now goes to ${focused ? 'Focused' : 'Other'}.`);
        } catch (e) {
          fail(e);
        }
        await get().refresh();
      },

      async toggleFavorite(folder) {
        const favorite = !folder.favorite;
        set({ folders: get().folders.map((f) => (f.id === folder.id ? { ...f, favorite } : f)) });
        try {
          await client.setFavorite(folder.id, favorite);
        } catch (e) {
          fail(e);
          await get().refresh();
        }
      },

      async markFolderRead(folder) {
        try {
          await client.markFolderRead(folder.id);
          get().showToast(`Everything in ${folder.name} is marked as read.`);
          await get().refresh();
        } catch (e) {
          fail(e);
        }
      },

      async syncNow() {
        try {
          await client.syncNow();
        } catch (e) {
          fail(e);
        }
      },

      async unsubscribe() {
        const d = get().detail;
        if (!d) return;
        try {
          const how = await client.unsubscribe(d.id);
          get().showToast(
            how === 'posted' ? `Unsubscribe request sent to ${d.fromName}.`
              : how === 'mailed' ? `An unsubscribe message is on its way to ${d.fromName}.`
                : "The sender's unsubscribe page is open in your browser.",
          );
        } catch (e) {
          fail(e);
        }
      },

      showSource(id) {
        set({ sourceOf: id });
      },

      setWelcome(on) {
        set({ welcome: on, dialog: null, dialogUnder: null });
      },

      setDialog(dialog, page) {
        set({ ...stackDialog(get(), dialog), ...(page === undefined ? {} : { settingsPage: page }) });
      },

      openSettings(page) {
        get().setDialog('settings', page);
      },

      openAddAccount() {
        get().setDialog('add-account');
      },

      showToast(text, action = null, sendsAt = null) {
        clearTimeout(noticeTimer);
        const id = ++noticeId;
        set({ toast: { id, text, action: action ?? null, sendsAt: sendsAt ?? null, outboxId: null } });
        noticeTimer = setTimeout(showStanding, noticeDuration(get().settings, !!action, sendsAt ?? null));
      },

      stand(notices) {
        if (notices.length === 0) return;
        const added = notices.map((n): Notice => ({ ...n, id: ++noticeId, sendsAt: null }));
        const replaced = new Set(added.map((n) => n.outboxId));
        set({ standing: [...get().standing.filter((n) => !replaced.has(n.outboxId!)), ...added] });
        const shown = get().toast;
        if (shown !== null && shown.outboxId === null && shown.action !== null) return;
        clearTimeout(noticeTimer);
        set({ toast: added[0] });
      },

      settle(outboxId) {
        const standing = get().standing.filter((n) => n.outboxId !== outboxId);
        if (standing.length === get().standing.length) return;
        set({ standing });
        if (get().toast?.outboxId === outboxId) showStanding();
      },

      dismissToast() {
        clearTimeout(noticeTimer);
        const shown = get().toast;
        if (shown?.outboxId != null) set({ standing: get().standing.filter((n) => n.outboxId !== shown.outboxId) });
        showStanding();
      },

      dismissWhatsNew() {
        const notes = get().whatsNew;
        set({ whatsNew: null });
        if (notes) void get().setSetting('seen_version', notes.version).catch(() => undefined);
      },
    };
  });
  return store;
}

export const appStore = createAppStore({ client: api, selectNotes: selectReleaseNotes });

export function useApp<T>(select: (s: App) => T): T {
  return useStore(appStore, select);
}
