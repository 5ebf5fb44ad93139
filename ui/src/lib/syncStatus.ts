// The one-line status of an account's synchronisation, as the sidebar and the
// settings show it.
import type { Progress } from '../api/types';

const grouped = (n: number) => n.toLocaleString();

/** The status text of a progress record; an account without progress has none. */
export function statusText(p: Progress | undefined): string | null {
  if (!p) return null;
  switch (p.phase) {
    case 'folders':
      return 'Checking folders…';
    case 'headers':
      return `Syncing ${p.message}: ${grouped(p.done)} of ${grouped(p.total)}`;
    case 'bodies':
      return `Downloading mail text: ${grouped(p.done)} of ${grouped(p.total)}`;
    case 'idle':
      return 'Up to date';
    case 'error':
      return p.message;
    default:
      return null;
  }
}
