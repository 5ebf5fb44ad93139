// How the page writes dates, times, sizes and counts, and marks search words.
// Dates are the core's Unix seconds shown in the computer's time zone.

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
  'September', 'October', 'November', 'December'];
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const DAY_MS = 86_400_000;

let twelveHour = false;

/** The store turns this on exactly when the setting `time_format` is "12". */
export function setTwelveHour(on: boolean): void {
  twelveHour = on;
}

export function isTwelveHour(): boolean {
  return twelveHour;
}

export function fromUnix(seconds: number): Date {
  return new Date(seconds * 1000);
}

export function shortDate(d: Date): string {
  return `${d.getDate()} ${MONTHS[d.getMonth()].slice(0, 3)} ${d.getFullYear()}`;
}

function midnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Rounded, so the 23- and 25-hour days around a clock change still count as one. */
export function dayDifference(d: Date, now: Date): number {
  return Math.round((midnight(now) - midnight(d)) / DAY_MS);
}

export function time(d: Date): string {
  const minutes = String(d.getMinutes()).padStart(2, '0');
  const h = d.getHours();
  if (twelveHour) return `${h % 12 === 0 ? 12 : h % 12}:${minutes} ${h < 12 ? 'AM' : 'PM'}`;
  return `${h}:${minutes}`;
}

export function listDate(d: Date, now: Date): string {
  const days = dayDifference(d, now);
  if (days <= 0) return time(d);
  if (days < 7) return `${WEEKDAYS[d.getDay()]} ${time(d)}`;
  return shortDate(d);
}

export function detailDate(d: Date, now: Date): string {
  const days = dayDifference(d, now);
  if (days <= 0) return `Today ${time(d)}`;
  if (days === 1) return `Yesterday ${time(d)}`;
  return `${shortDate(d)}, ${time(d)}`;
}

export function groupLabel(d: Date, now: Date): string {
  const days = dayDifference(d, now);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return 'This week';
  return d.getFullYear() === now.getFullYear() ? MONTHS[d.getMonth()] : String(d.getFullYear());
}

export function size(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function count(n: number, word: string): string {
  return n === 1 ? `1 ${word}` : `${n} ${word}s`;
}

export interface Piece {
  text: string;
  hit: boolean;
}

export function searchWords(search: string): string[] {
  return search.toLowerCase().split(/\s+/).filter((w) => w.length > 0);
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

export function highlight(text: string, search: string): Piece[] {
  const words = searchWords(search);
  if (words.length === 0) return [{ text, hit: false }];
  const pattern = new RegExp(`(${words.map(escapeRegExp).join('|')})`, 'i');
  return text
    .split(pattern)
    .filter((p) => p.length > 0)
    .map((p) => ({ text: p, hit: words.includes(p.toLowerCase()) }));
}
