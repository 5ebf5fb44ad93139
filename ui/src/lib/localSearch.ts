import type { MessageSummary, SearchFilters } from '../api/types';
import { searchWords } from './format';

type Searchable = MessageSummary & { plain?: string };

const YEAR_MS = 365 * 86_400_000;

function passesDate(dateSeconds: number, filters: SearchFilters, nowMs: number): boolean {
  const t = dateSeconds * 1000;
  switch (filters.date) {
    case 'past-year':
      return t >= nowMs - YEAR_MS;
    case 'older-1y':
      return t < nowMs - YEAR_MS;
    case 'older-2y':
      return t < nowMs - 2 * YEAR_MS;
    case 'custom':
      return (filters.after == null || dateSeconds >= filters.after) &&
        (filters.before == null || dateSeconds < filters.before);
    default:
      return true;
  }
}

/** The browser preview's search: every word must occur; newest first. */
export function localSearch<T extends Searchable>(
  messages: T[], query: string, filters: SearchFilters, nowMs: number = Date.now(),
): T[] {
  const words = searchWords(query);
  if (words.length === 0) return [];
  return messages
    .filter((m) => {
      const text = [m.fromName, m.fromAddress, m.to, m.subject, m.plain ?? ''].join('\n').toLowerCase();
      if (!words.every((w) => text.includes(w))) return false;
      if (filters.accountId != null && m.accountId !== filters.accountId) return false;
      if (filters.hasAttachment && !m.hasAttachment) return false;
      return passesDate(m.date, filters, nowMs);
    })
    .sort((a, b) => b.date - a.date);
}
