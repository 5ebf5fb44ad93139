// The release notes built into the page, and which of their changes a user
// who last saw one version and now runs another has not seen yet.
import changelog from './changelog.md?raw';

export interface NotesEntry {
  version: string;
  changes: string[];
}

// A type alias, not an interface, so it fits the store's open record of notes.
export type NewChanges = {
  version: string;
  changes: string[];
};

const VERSION_LINE = /^## (\d+\.\d+\.\d+)\s*$/;

export function parseNotes(text: string): NotesEntry[] {
  const entries: NotesEntry[] = [];
  for (const line of text.split('\n')) {
    const heading = VERSION_LINE.exec(line);
    if (heading) entries.push({ version: heading[1], changes: [] });
    else if (line.startsWith('- ') && entries.length > 0) entries[entries.length - 1].changes.push(line.slice(2).trim());
  }
  return entries;
}

/** Negative when `a` is older than `b`, 0 when equal, positive when newer. */
export function compareVersions(a: string, b: string): number {
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < 3; i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d !== 0) return d;
  }
  return 0;
}

let builtIn: NotesEntry[] | null = null;

export const builtInNotes = (): NotesEntry[] => (builtIn ??= parseNotes(changelog));

/**
 * The changes to show for `running` when `seen` was last seen (null: never
 * recorded); nothing for a user the welcome screens are about to greet.
 */
export function selectNotes(
  running: string, seen: string | null, welcome: boolean, notes: NotesEntry[] = builtInNotes(),
): NewChanges | null {
  if (seen === running || (seen === null && welcome)) return null;
  const kept = notes.filter((e) =>
    compareVersions(e.version, running) <= 0
    && (seen === null ? compareVersions(e.version, running) === 0 : compareVersions(e.version, seen) > 0));
  const changes = kept.flatMap((e) => e.changes);
  return changes.length === 0 ? null : { version: running, changes };
}
