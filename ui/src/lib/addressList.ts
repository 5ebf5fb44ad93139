// Address lists: a message's `toAddresses` and `ccAddresses` as the core sends
// them, and the recipient fields as typed. Mailboxes are separated by "," or
// ";", as the core reads them when it sends; this is the page's one reader of
// such lists, and `mailboxEntry` its one writer of an entry.
import { blankAt, trimBlank } from './blank';

/** Where each quoted name, comment or angle address of the text ends. */
interface Groups {
  /**
   * For each opening character, the end (just past its partner) of the
   * quoted name, comment or angle address it opens, or -1 when it is plain
   * text: it has no partner, or taking it as a group would put a separator
   * and an address ("@", "<" or ">") inside one name or comment. So a stray
   * character never merges two entries.
   */
  ends: Int32Array;
  /**
   * For each quote, the end (just past it) of the next unescaped quote, or -1.
   * A quoted string that begins an entry runs to it whatever it holds: that
   * is how a name with a comma and an address is written
   * ("Smith, Ann <ann@x.org>" <ann@x.org>), by the core and by others.
   */
  quotePartners: Int32Array;
}

/** Found in passes over the text, so that text full of unpaired characters costs no more than any other. */
function groupsOf(text: string): Groups {
  const n = text.length;
  const ends = new Int32Array(n).fill(-1);
  const quotePartners = new Int32Array(n).fill(-1);
  // Counts up to each position, for what a span holds.
  const separators = new Int32Array(n + 1);
  const addressy = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) {
    separators[i + 1] = separators[i] + (text[i] === ',' || text[i] === ';' ? 1 : 0);
    addressy[i + 1] = addressy[i] + (text[i] === '@' || text[i] === '<' || text[i] === '>' ? 1 : 0);
  }
  const swallows = (open: number, close: number) =>
    separators[close] - separators[open + 1] > 0 && addressy[close] - addressy[open + 1] > 0;

  // Parentheses pair with nesting; a quote with the next quote; a backslash
  // keeps the character after it from counting.
  const opened: number[] = [];
  let quote = -1;
  for (let i = 0; i < n; i++) {
    const c = text[i];
    if (c === '\\') {
      i++;
    } else if (c === '"') {
      if (quote >= 0) {
        quotePartners[quote] = i + 1;
        if (!swallows(quote, i)) ends[quote] = i + 1;
      }
      quote = i;
    } else if (c === '(') {
      opened.push(i);
    } else if (c === ')' && opened.length > 0) {
      const open = opened.pop()!;
      if (!swallows(open, i)) ends[open] = i + 1;
    }
  }
  // "<" pairs with the next ">" when no other "<" comes first.
  let close = -1;
  for (let i = n - 1; i >= 0; i--) {
    if (text[i] === '>') close = i;
    else if (text[i] === '<') {
      if (close >= 0) ends[i] = close + 1;
      close = -1;
    }
  }
  return { ends, quotePartners };
}

type PartKind = 'text' | 'quoted' | 'comment' | 'angle' | 'separator';
interface Part {
  kind: PartKind;
  text: string;
}

const GROUP_KIND: Record<string, PartKind> = { '"': 'quoted', '(': 'comment', '<': 'angle' };

/** The text read as plain runs, groups and separators, in order. */
function parts(text: string): Part[] {
  const out: Part[] = [];
  const { ends, quotePartners } = groupsOf(text);
  const plain = (s: string) => {
    const last = out[out.length - 1];
    if (last?.kind === 'text') last.text += s;
    else out.push({ kind: 'text', text: s });
  };
  // Only blank characters since the last separator.
  let atEntryStart = true;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === ',' || c === ';') {
      out.push({ kind: 'separator', text: c });
      atEntryStart = true;
      continue;
    }
    const blank = blankAt(text, i);
    if (blank > 0) {
      plain(text.slice(i, i + blank));
      i += blank - 1;
      continue;
    }
    const end = c === '"' && atEntryStart ? quotePartners[i] : c in GROUP_KIND ? ends[i] : -1;
    atEntryStart = false;
    if (end < 0) {
      plain(c);
      continue;
    }
    out.push({ kind: GROUP_KIND[c], text: text.slice(i, end) });
    i = end - 1;
  }
  return out;
}

/**
 * The entries of an address list, trimmed of white space and invisible
 * characters, empty ones dropped. A separator inside a quoted name
 * ("Doe, John" <j@example.org>), a comment or angle brackets separates
 * nothing. A quoted string that begins an entry runs to the next unescaped
 * quote whatever it holds; elsewhere a quote or parenthesis without its
 * partner, or a stray "<", is plain text and never joins two entries into one.
 */
export function splitAddressList(text: string): string[] {
  const entries: string[] = [];
  let current = '';
  const finish = () => {
    const entry = trimBlank(current);
    if (entry !== '') entries.push(entry);
    current = '';
  };
  for (const p of parts(text)) {
    if (p.kind === 'separator') finish();
    else current += p.text;
  }
  finish();
  return entries;
}

/** Where the last entry of a list begins: just after its last separator, or 0. */
export function lastEntryStart(text: string): number {
  let at = 0;
  let offset = 0;
  for (const p of parts(text)) {
    offset += p.text.length;
    if (p.kind === 'separator') at = offset;
  }
  return at;
}

/**
 * The address of one entry, trimmed of blank characters: what its angle brackets hold, else the
 * entry without its comments and quoted text ("ann@x.org (Ann)" is
 * ann@x.org).
 */
export function entryAddress(entry: string): string {
  const all = parts(entry);
  const angle = all.filter((p) => p.kind === 'angle').pop();
  if (angle) return trimBlank(angle.text.slice(1, -1));
  return trimBlank(all.filter((p) => p.kind === 'text').map((p) => p.text).join(''));
}

/** Whether two addresses are the same mailbox: compared whole, ignoring case. */
export const sameAddress = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/**
 * One entry for a name and an address: the address alone when there is no
 * name (or the name is the address), else the name, quoted when it holds a
 * character that means something in an address list, and the address in
 * angle brackets. "Lindqvist, Maya" keeps its comma.
 */
export function mailboxEntry(name: string, address: string): string {
  const n = name.trim();
  if (n === '' || n === address) return address;
  const shown = /[()<>[\]:;@\\,."]/.test(n) ? `"${n.replace(/[\\"]/g, '\\$&')}"` : n;
  return `${shown} <${address}>`;
}
