// The message list: the search box, the Show chips or the search filters, and
// the rows in their groups. Only the rows on screen and near it are in the
// document, so a folder of any size costs the same to draw and to scroll.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { appStore, currentFolder, searching as isSearching, useApp } from '../store/app';
import type { MessageSummary } from '../api/types';
import type { StoredDraft } from '../store/draft';
import { ContextMenu } from '../controls/Menu';
import type { MenuEntry } from '../controls/menuModel';
import { Button } from '../controls/controls';
import { composeHooks } from '../frame/compose';
import { draggedIds, MESSAGES_TYPE } from './dragData';
import { emptyListText, listEntries, resultCount, showChips, type ListEntry } from './listModel';
import { DraftRow, MessageRow, ROW_CLASS, RowBody, type RowHandlers, type RowWarning } from './MessageRow';
import { rowMenu } from './rowMenu';
import { SearchBox } from './SearchBox';
import { SearchFilters } from './SearchFilters';
import { useBrands } from '../checks/brands';
import { afterFirstDrawing } from '../store/firstDrawing';

export { emptyListText };

type ListWarning = typeof import('../checks/warnings').listWarning;

/**
 * The sender warnings' code, with its public-suffix list, is a chunk of its own
 * loaded after the first drawing: evaluating the list would otherwise delay
 * the first rows, and the signs follow a moment later. The brand rules join
 * once the brand data's own chunk has arrived.
 */
function useWarningCheck(): RowWarning | null {
  const on = useApp((s) => s.settings.phishing_warnings !== 'off');
  const accounts = useApp((s) => s.accounts);
  const settings = useApp((s) => s.settings);
  const brands = useBrands();
  const [check, setCheck] = useState<{ fn: ListWarning } | null>(null);
  useEffect(() => {
    if (!on || check) return;
    let live = true;
    void afterFirstDrawing().then(() => import('../checks/warnings')).then((m) => { if (live) setCheck({ fn: m.listWarning }); });
    return () => { live = false; };
  }, [on, check]);
  return useMemo(() => {
    if (!on || !check) return null;
    const context = { accounts, settings, brands };
    return (m: MessageSummary) => check.fn(m, context);
  }, [on, check, accounts, settings, brands]);
}

/** Paging starts when the end of the content is this close below what is shown. */
export const PAGE_AHEAD_PX = 600;
/** Rows drawn beyond each edge of what is shown. */
const OVERSCAN_PX = 600;
const HEADING_CLASS = 'px-3 pb-1 pt-3 text-[12px] font-semibold text-ink3';

interface Heights {
  row: number;
  heading: number;
}

const PROBE: MessageSummary = {
  id: 0, accountId: 0, folderId: 0, folderName: 'x', accountAddress: 'x', fromName: 'Probe', fromAddress: 'p@x',
  to: '', subject: 'Probe', preview: 'Probe', date: 0, unread: true, flagged: true, pinned: true, focused: true,
  hasAttachment: true, categories: ['Red'], snoozedUntil: null, auth: '',
};

/**
 * Measures one hidden row and heading; every row has the same three lines, so
 * one measure serves all. The sizes are read when the browser reports them
 * after its own layout, never by forcing one.
 */
function useHeights(): [Heights, (el: HTMLDivElement | null) => void] {
  const [heights, setHeights] = useState<Heights>({ row: 82, heading: 35 });
  const observer = useRef<ResizeObserver | null>(null);
  const attach = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    if (!el) return;
    const [rowProbe, headingProbe] = el.children;
    const sizes = new Map<Element, number>();
    observer.current = new ResizeObserver((found) => {
      for (const e of found) sizes.set(e.target, Math.ceil(e.borderBoxSize[0]?.blockSize ?? e.contentRect.height));
      const row = sizes.get(rowProbe) ?? 0;
      const heading = sizes.get(headingProbe) ?? 0;
      if (row > 0 && heading > 0) {
        setHeights((h) => (h.row === row && h.heading === heading ? h : { row, heading }));
      }
    });
    observer.current.observe(rowProbe);
    observer.current.observe(headingProbe);
  }, []);
  return [heights, attach];
}

/** Start offsets of every entry, from the count of headings before it. */
function layout(entries: ListEntry[], h: Heights) {
  const headingsBefore = new Int32Array(entries.length + 1);
  // The index of each entry's group heading: a stable name for its group element.
  const headingOf = new Int32Array(entries.length);
  for (let i = 0; i < entries.length; i++) {
    const heading = entries[i].kind === 'heading';
    headingsBefore[i + 1] = headingsBefore[i] + (heading ? 1 : 0);
    headingOf[i] = heading || i === 0 ? i : headingOf[i - 1];
  }
  const top = (i: number) => headingsBefore[i] * h.heading + (i - headingsBefore[i]) * h.row;
  /** The last entry starting at or above `y`. */
  const at = (y: number) => {
    let lo = 0;
    let hi = entries.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (top(mid) <= y) lo = mid;
      else hi = mid - 1;
    }
    return Math.max(0, lo);
  };
  return { top, at, headingOf, total: top(entries.length) };
}

function ShowChips() {
  const only = useApp((s) => s.only);
  const setOnly = useApp((s) => s.setOnly);
  const role = useApp((s) => currentFolder(s)?.role ?? null);
  const focusedInbox = useApp((s) => s.settings.focused_inbox);
  const chips = showChips(role, focusedInbox);
  return (
    <div role="toolbar" aria-label="Show" className="flex gap-1.5">
      {chips.map((c) => (
        <button
          key={c.value}
          type="button"
          aria-pressed={only === c.value}
          onClick={() => void setOnly(c.value)}
          className={`inline-flex h-7 items-center rounded-full border px-3 text-[13px] ${
            only === c.value ? 'border-transparent bg-soft font-semibold text-brand' : 'border-ink2 text-ink2 hover:bg-hover'
          }`}
        >
          {c.label}
        </button>
      ))}
    </div>
  );
}

const NO_DRAFTS: StoredDraft[] = [];

export function MessageList() {
  const ready = useApp((s) => s.ready);
  const items = useApp((s) => s.items);
  const pinned = useApp((s) => s.pinned);
  const query = useApp((s) => s.query);
  const only = useApp((s) => s.only);
  const folders = useApp((s) => s.folders);
  const folderId = useApp((s) => s.folderId);
  const allDrafts = useApp((s) => s.drafts);
  const openDraftId = useApp((s) => s.draft?.id ?? null);
  const messageId = useApp((s) => s.messageId);
  const selected = useApp((s) => s.selected);
  const hasMore = useApp((s) => s.hasMore);
  const warnings = useWarningCheck();

  const searching = isSearching({ query });
  const folder = currentFolder({ folderId, folders });
  // Outside Drafts the list holds no drafts however often one is saved: the
  // same empty list, so a save while typing does not draw the rows again.
  const drafts = useMemo(
    () => (!searching && folder?.role === 'drafts' ? allDrafts.filter((d) => d.accountId === folder.accountId) : NO_DRAFTS),
    [searching, folder?.role, folder?.accountId, allDrafts],
  );
  // The current date is taken when the rows change, not on a timer.
  const now = useMemo(() => new Date(), [items, pinned, drafts]); // eslint-disable-line react-hooks/exhaustive-deps
  const entries = useMemo(
    () => listEntries({ searching, items, pinned, only, drafts, now }),
    [searching, items, pinned, only, drafts, now],
  );
  const [heights, measureRef] = useHeights();
  const geometry = useMemo(() => layout(entries, heights), [entries, heights]);
  const selectedSet = useMemo(() => new Set(selected), [selected]);

  const scroller = useRef<HTMLDivElement>(null);
  const listbox = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);

  // A new list (another folder, filter or search) starts at its top: its
  // scrolling element is a new one, which needs no forced layout to scroll back.
  const listKey = `${folderId}|${only}|${query}`;
  const scrolledFor = useRef<number | null>(null);
  const [shownKey, setShownKey] = useState(listKey);
  if (shownKey !== listKey) {
    setShownKey(listKey);
    setView((v) => ({ ...v, top: 0 }));
    scrolledFor.current = null;
  }

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    setView({ top: el.scrollTop, height: el.clientHeight });
    const s = appStore.getState();
    if (s.hasMore && el.scrollHeight - el.scrollTop - el.clientHeight < PAGE_AHEAD_PX) void s.loadMore();
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const resize = new ResizeObserver(([e]) => setView((v) => ({ ...v, height: Math.round(e.contentRect.height) })));
    resize.observe(el);
    return () => resize.disconnect();
  }, [listKey]);


  // The open message's row is brought into view whenever another one opens
  // (arrow keys, the next one after a deletion, a click); a row focused by the
  // keyboard passes the focus on to it.
  const focusNext = useRef(false);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || messageId == null || scrolledFor.current === messageId) return;
    const index = entries.findIndex((e) => e.kind === 'row' && e.key === messageId);
    if (index < 0) return;
    scrolledFor.current = messageId;
    focusNext.current = !!listbox.current?.contains(document.activeElement);
    const top = geometry.top(index);
    const bottom = top + heights.row;
    let scrollTo = el.scrollTop;
    if (top < el.scrollTop) scrollTo = top;
    else if (bottom > el.scrollTop + el.clientHeight) scrollTo = bottom - el.clientHeight;
    if (scrollTo !== el.scrollTop) {
      el.scrollTop = scrollTo;
      setView({ top: el.scrollTop, height: el.clientHeight });
    }
  }, [messageId, entries, geometry, heights.row]);
  useLayoutEffect(() => {
    if (!focusNext.current || messageId == null) return;
    const row = document.getElementById(`row-${messageId}`);
    if (row) {
      focusNext.current = false;
      row.focus({ preventScroll: true });
    }
  });

  const handlers = useMemo<RowHandlers>(() => ({
    onOpen: (m, mode) => void appStore.getState().selectMessage(m.id, mode),
    onHover: (m) => appStore.getState().prefetch(m.id),
    onMenu: (m, x, y) => setMenu({ x, y, entries: rowMenu(m) }),
    onDragStart: (m: MessageSummary, e: DragEvent) => {
      const ids = draggedIds(m.id, appStore.getState().selected);
      e.dataTransfer.setData(MESSAGES_TYPE, JSON.stringify({ ids, accountId: m.accountId }));
      e.dataTransfer.effectAllowed = 'move';
    },
  }), []);
  const openDraft = useCallback((id: number) => composeHooks.openDraft(id), []);
  const discardDraft = useCallback((id: number) => composeHooks.deleteDraft(id), []);

  // The window of entries to draw.
  const first = entries.length === 0 ? 0 : geometry.at(Math.max(0, view.top - OVERSCAN_PX));
  const last = entries.length === 0 ? -1 : geometry.at(view.top + view.height + OVERSCAN_PX);
  const drawn = entries.slice(first, last + 1);
  const openRendered = drawn.some((e) =>
    (e.kind === 'row' && e.key === messageId) || (e.kind === 'draft' && e.draft.id === openDraftId));
  const firstFocusable = drawn.find((e) => e.kind !== 'heading');

  // Consecutive drawn entries of one group go into one group element named by its label.
  // Their keys stay the same while the window moves, so a focused row is never drawn anew.
  const groups: { label: string; key: number; children: ListEntry[]; from: number }[] = [];
  drawn.forEach((e, i) => {
    const key = geometry.headingOf[first + i];
    const current = groups[groups.length - 1];
    if (current && current.key === key) current.children.push(e);
    else groups.push({ label: e.kind === 'heading' ? e.label : e.group, key, children: [e], from: first + i });
  });

  const place = (index: number, height: number) =>
    ({ position: 'absolute', top: geometry.top(index), left: 0, right: 0, height }) as const;

  const empty = ready && entries.length === 0;
  return (
    <section aria-label="Messages" className="flex h-full min-w-0 flex-col">
      <div className="flex flex-col gap-2 border-b border-edge px-3 pb-2 pt-3">
        <SearchBox />
        {searching ? (
          <>
            <SearchFilters />
            <div className="flex items-center text-[13px] text-ink2">
              <span className="flex-1">{resultCount(items.length)}</span>
              <span>Newest first</span>
            </div>
          </>
        ) : (
          <ShowChips />
        )}
      </div>
      <div key={listKey} ref={scroller} onScroll={onScroll} className="relative min-h-0 flex-1 overflow-y-auto">
        <div ref={measureRef} aria-hidden="true" className="invisible absolute left-0 right-0 top-0">
          <div className={ROW_CLASS}>
            <RowBody m={PROBE} search="" now={new Date(0)} where={null} warning="x" />
          </div>
          <div className={HEADING_CLASS}>Probe</div>
        </div>
        <div
          ref={listbox}
          role="listbox"
          aria-label="Message list"
          aria-multiselectable="true"
          className="relative"
          style={{ height: geometry.total }}
        >
          {groups.map((g) => (
            <div key={g.key} role="group" aria-label={g.label}>
              {g.children.map((e, j) => {
                const index = g.from + j;
                if (e.kind === 'heading') {
                  return (
                    <div key={e.key} aria-hidden="true" className={HEADING_CLASS} style={place(index, heights.heading)}>
                      {e.label}
                    </div>
                  );
                }
                const focusable = openRendered
                  ? (e.kind === 'row' ? e.key === messageId : e.draft.id === openDraftId)
                  : e === firstFocusable;
                if (e.kind === 'draft') {
                  return (
                    <DraftRow
                      key={e.key}
                      d={e.draft}
                      top={geometry.top(index)} height={heights.row}
                      open={e.draft.id === openDraftId}
                      focusable={focusable}
                      now={now}
                      onOpen={openDraft}
                      onDiscard={discardDraft}
                    />
                  );
                }
                const m = e.message;
                return (
                  <MessageRow
                    key={e.key}
                    m={m}
                    top={geometry.top(index)} height={heights.row}
                    selected={selectedSet.has(m.id)}
                    open={m.id === messageId}
                    focusable={focusable}
                    search={query}
                    searching={searching}
                    now={now}
                    warnings={warnings}
                    handlers={handlers}
                  />
                );
              })}
            </div>
          ))}
        </div>
        {!ready && <p className="p-4 text-ink3">Loading…</p>}
        {empty && <p className="p-4 text-ink3">{emptyListText({ searching, only, hasFolder: folder !== null })}</p>}
        {searching && ready && (
          <div className="flex justify-center p-3">
            <Button onClick={() => void appStore.getState().searchServer()}>Search the server for more</Button>
          </div>
        )}
        {hasMore && !searching && <div aria-hidden="true" className="h-4" />}
      </div>
      {menu && <ContextMenu {...menu} onClose={() => setMenu(null)} />}
    </section>
  );
}
