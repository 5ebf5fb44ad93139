// What the message list draws, as plain data: its groups and rows in order,
// the Show chips offered, the empty-list text and the search's date range.
import type { DateFilter, FolderRole, MessageSummary } from '../api/types';
import type { Only, StoredDraft } from '../store/app';
import { fromUnix, groupLabel } from '../lib/format';

export type ListEntry =
  | { kind: 'heading'; key: string; label: string }
  | { kind: 'draft'; key: string; draft: StoredDraft; group: string }
  | { kind: 'row'; key: number; message: MessageSummary; group: string };

export const SHOW_CHIPS: { value: Only; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'unread', label: 'Unread' },
  { value: 'flagged', label: 'Flagged' },
  { value: 'other', label: 'Other' },
];

/** "Other" only in inboxes (All inboxes too) while the focused inbox is not off. */
export function showChips(role: FolderRole | null, focusedInbox: string | undefined) {
  const other = role === 'inbox' && focusedInbox !== 'off';
  return SHOW_CHIPS.filter((c) => c.value !== 'other' || other);
}

export const DATE_CHIPS: { value: DateFilter; label: string }[] = [
  { value: 'any', label: 'Any time' },
  { value: 'past-year', label: 'Past year' },
  { value: 'older-1y', label: 'Older than 1 year' },
  { value: 'older-2y', label: 'Older than 2 years' },
  { value: 'custom', label: 'Custom range' },
];

export function emptyListText(s: { searching: boolean; only: string; hasFolder: boolean }): string {
  if (s.searching) return 'No mail matches. Try fewer words or another date range.';
  if (!s.hasFolder) return 'Add an account to see your mail.';
  if (s.only === 'other') return 'No mailings here.';
  if (s.only === 'all') return 'This folder is empty.';
  return `No ${s.only} mail here.`;
}

export const resultCount = (n: number) => (n === 1 ? '1 result' : `${n} results`);

export function passesShow(m: MessageSummary, only: Only): boolean {
  if (only === 'unread') return m.unread;
  if (only === 'flagged') return m.flagged;
  return true;
}

// Labels are asked for every row on every change of the list; a row object
// keeps its label for the day it was computed on.
const labels = new WeakMap<MessageSummary, { day: number; label: string }>();

function rowGroup(m: MessageSummary, now: Date, day: number, byYear: boolean): string {
  if (byYear) return String(fromUnix(m.date).getFullYear());
  const known = labels.get(m);
  if (known && known.day === day) return known.label;
  const label = groupLabel(fromUnix(m.date), now);
  labels.set(m, { day, label });
  return label;
}

export interface ListInput {
  searching: boolean;
  items: MessageSummary[];
  pinned: MessageSummary[];
  only: Only;
  /** Local drafts of the folder's account, when the folder is a Drafts folder and no search runs. */
  drafts: StoredDraft[];
  now: Date;
}

/** The list's entries in order; a group is a run of rows with the same label under one heading. */
export function listEntries(s: ListInput): ListEntry[] {
  const out: ListEntry[] = [];
  if (!s.searching && s.drafts.length > 0) {
    out.push({ kind: 'heading', key: 'h:drafts', label: 'Written here' });
    for (const d of s.drafts) out.push({ kind: 'draft', key: `d:${d.id}`, draft: d, group: 'Written here' });
  }
  const day = new Date(s.now.getFullYear(), s.now.getMonth(), s.now.getDate()).getTime();
  let pinnedIds: Set<number> | null = null;
  if (!s.searching) {
    pinnedIds = new Set(s.pinned.map((m) => m.id));
    const shown = s.pinned.filter((m) => passesShow(m, s.only));
    if (shown.length > 0) {
      out.push({ kind: 'heading', key: 'h:pinned', label: 'Pinned' });
      for (const m of shown) out.push({ kind: 'row', key: m.id, message: m, group: 'Pinned' });
    }
  }
  let last: string | null = null;
  let run = 0;
  for (const m of s.items) {
    if (pinnedIds?.has(m.id)) continue;
    const label = rowGroup(m, s.now, day, s.searching);
    if (label !== last) {
      out.push({ kind: 'heading', key: `h:${run++}:${label}`, label });
      last = label;
    }
    out.push({ kind: 'row', key: m.id, message: m, group: label });
  }
  return out;
}

/** A local draft's third line: its HTML as text, tags and "&nbsp;" made spaces. Never parsed as HTML. */
export function draftPreview(html: string): string {
  return html.replace(/<[^>]*>/g, ' ').replace(/&nbsp;/g, ' ').trim();
}

const pad = (n: number) => String(n).padStart(2, '0');
const dayText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

function parseDay(text: string): [number, number, number] | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return m ? [Number(m[1]), Number(m[2]) - 1, Number(m[3])] : null;
}

/** `after` for a From date: the local midnight that starts the day. */
export function afterFromDay(text: string): number | null {
  const d = parseDay(text);
  return d ? new Date(d[0], d[1], d[2]).getTime() / 1000 : null;
}

/** `before` for a To date: the local midnight that starts the next day, so the To date itself is included. */
export function beforeFromDay(text: string): number | null {
  const d = parseDay(text);
  return d ? new Date(d[0], d[1], d[2] + 1).getTime() / 1000 : null;
}

export const dayOfAfter = (after: number | null) => (after == null ? '' : dayText(fromUnix(after)));

export function dayOfBefore(before: number | null): string {
  if (before == null) return '';
  const d = fromUnix(before);
  return dayText(new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1));
}
