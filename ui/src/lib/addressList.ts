// Address lists: a message's `toAddresses` and `ccAddresses` as the core sends
// them, and the recipient fields as typed. Mailboxes are separated by "," or
// ";", as the core reads them when it sends; this is the page's one reader of
// such lists, and `mailboxEntry` its one writer of an entry.

/** Whether a quoted name or comment could hold an address, and so must not swallow a separator. */
const couldHoldAddress = (text: string) => /[@<>]/.test(text);

/**
 * The end (just past its partner) of the quoted name, comment or angle
 * address that opens at `i`, or -1 when the opening character is plain text:
 * it has no partner, or taking it as a group would put a separator and an
 * address inside one name or comment. So a group never merges two entries.
 */
function groupEnd(text: string, i: number): number {
  const open = text[i];
  let depth = 0;
  for (let j = i; j < text.length; j++) {
    const c = text[j];
    if (j > i && c === '\\' && open !== '<') {
      j++;
      continue;
    }
    let end = -1;
    if (open === '"') {
      if (j > i && c === '"') end = j + 1;
    } else if (open === '(') {
      if (c === '(') depth++;
      else if (c === ')' && --depth === 0) end = j + 1;
    } else if (j > i && c === '<') {
      return -1;
    } else if (c === '>') {
      return j + 1;
    }
    if (end > 0) {
      const inside = text.slice(i + 1, end - 1);
      return /[,;]/.test(inside) && couldHoldAddress(inside) ? -1 : end;
    }
  }
  return -1;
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
  const plain = (s: string) => {
    const last = out[out.length - 1];
    if (last?.kind === 'text') last.text += s;
    else out.push({ kind: 'text', text: s });
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === ',' || c === ';') {
      out.push({ kind: 'separator', text: c });
      continue;
    }
    const end = c in GROUP_KIND ? groupEnd(text, i) : -1;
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
 * The entries of an address list, trimmed, empty ones dropped. A separator
 * inside a quoted name ("Doe, John" <j@example.org>), a comment or angle
 * brackets separates nothing; a quote or parenthesis without its partner, or
 * a stray "<", is plain text and never joins two entries into one.
 */
export function splitAddressList(text: string): string[] {
  const entries: string[] = [];
  let current = '';
  const finish = () => {
    const entry = current.trim();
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
 * The address of one entry, trimmed: what its angle brackets hold, else the
 * entry without its comments and quoted text ("ann@x.org (Ann)" is
 * ann@x.org).
 */
export function entryAddress(entry: string): string {
  const all = parts(entry);
  const angle = all.filter((p) => p.kind === 'angle').pop();
  if (angle) return angle.text.slice(1, -1).trim();
  return all.filter((p) => p.kind === 'text').map((p) => p.text).join('').trim();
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
