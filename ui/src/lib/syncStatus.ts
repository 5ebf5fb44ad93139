// What the sidebar and the settings say about synchronisation, from each
// account's last progress.
import type { Account, Folder, Progress } from '../api/types';

let digits: Intl.NumberFormat | null = null;

/** A count with the locale's digit grouping (12,345). The formatter is made when first needed. */
export const grouped = (n: number) => (digits ??= new Intl.NumberFormat(undefined, { useGrouping: true })).format(n);

/** The status line of one progress record; an account without progress yet has none. */
export function statusText(p: Progress, count?: (n: number) => string): string;
export function statusText(p: Progress | undefined, count?: (n: number) => string): string | null;
export function statusText(p: Progress | undefined, count: (n: number) => string = grouped): string | null {
  if (!p) return null;
  switch (p.phase) {
    case 'folders':
      return 'Checking folders…';
    case 'headers':
      return `Syncing ${p.message}: ${count(p.done)} of ${count(p.total)}`;
    case 'bodies':
      return `Downloading mail text: ${count(p.done)} of ${count(p.total)}`;
    case 'idle':
      return 'Up to date';
    default:
      return p.message;
  }
}

export const isBusy = (p: Progress) => p.phase !== 'idle' && p.phase !== 'error';

export interface SyncSummary {
  kind: 'error' | 'busy' | 'done';
  text: string;
}

/** The first account in error, else the first one busy, else "Up to date"; accounts in their own order. */
export function syncSummary(accounts: Account[], progress: Record<number, Progress>): SyncSummary {
  const records = accounts.map((a) => progress[a.id]).filter((p): p is Progress => !!p);
  const error = records.find((p) => p.phase === 'error');
  if (error) return { kind: 'error', text: statusText(error) };
  const busy = records.find(isBusy);
  if (busy) return { kind: 'busy', text: statusText(busy) };
  return { kind: 'done', text: 'Up to date' };
}

/** A favourite's label: with more than one account it also names its account. */
export function favouriteLabel(f: Folder, accounts: Account[]): string {
  if (accounts.length <= 1) return f.name;
  const address = accounts.find((a) => a.id === f.accountId)?.address ?? '';
  return `${f.name} · ${address}`;
}
