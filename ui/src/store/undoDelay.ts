// The undo delay, the setting "undo_seconds": how long a sent message waits
// before it leaves, and for how long a move's Undo is offered. The core reads
// the stored text by the same rule, so both agree on when the Undo is gone.

export const UNDO_KEY = 'undo_seconds';
const DEFAULT_SECONDS = 10;
const MAX_SECONDS = 86_400;
export const UNDO_REFUSED = 'The undo delay must be a whole number of seconds from 0 to 86400.';

/** The seconds the text names: decimal digits only (at most six), from 0 to a day; else null. */
export function readUndoSeconds(text: string): number | null {
  if (!/^[0-9]{1,6}$/.test(text)) return null;
  const seconds = Number(text);
  return seconds <= MAX_SECONDS ? seconds : null;
}

/** The delay in force: the stored value, or 10 s when it is unset or unreadable. */
export function undoSeconds(settings: Record<string, string>): number {
  const stored = settings[UNDO_KEY];
  return (stored === undefined ? null : readUndoSeconds(stored)) ?? DEFAULT_SECONDS;
}
