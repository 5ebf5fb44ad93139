// Address lists: a message's `toAddresses` and `ccAddresses` as the core sends
// them, and the recipient fields as typed. Mailboxes are separated by "," or
// ";", as the core reads them when it sends; this is the page's one reader of
// such lists, and `mailboxEntry` its one writer of an entry.
import { blankAt, blankName, isLookalikeMaker, trimBlank } from './blank';
import { strayJoinerAt } from './joiners';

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

// An entry's address, read by the core's steps (smtp::parse_mailbox,
// smtp::envelope_address) so that the page compares the addresses the
// core sends to: lengths in UTF-8 bytes, characters compared as the core
// compares bytes (every non-ASCII character is text).

const ATEXT = /^[A-Za-z0-9!#$%&'*+\-/=?^_`{|}~]$/;
const isAtext = (c: string) => c.charCodeAt(0) >= 0x80 || ATEXT.test(c);
const isControl = (c: string) => c.charCodeAt(0) < 0x20 || c.charCodeAt(0) === 0x7f;

/** The length of the text in UTF-8 bytes, or -1 when it holds a lone surrogate. */
function utf8Length(text: string): number {
  let n = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c >= 0xd800 && c <= 0xdfff) return -1;
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return n;
}

function isDotAtom(s: string): boolean {
  if (s === '' || s.startsWith('.') || s.endsWith('.')) return false;
  let previous = '';
  for (const c of s) {
    if (c === '.' ? previous === '.' : !isAtext(c)) return false;
    previous = c;
  }
  return true;
}

/** A quoted local part: printable characters and quoted pairs, no controls. */
function isQuotedLocal(s: string): boolean {
  if (s.length < 2 || !s.startsWith('"') || !s.endsWith('"')) return false;
  for (let i = 1; i + 1 < s.length; i++) {
    if (isControl(s[i]) || s[i] === '"') return false;
    if (s[i] === '\\') {
      if (++i + 1 >= s.length) return false;
      if (isControl(s[i])) return false;
    }
  }
  return true;
}

function isDomain(s: string): boolean {
  if (utf8Length(s) > 255) return false;
  if (s.length >= 2 && s.startsWith('[') && s.endsWith(']')) {
    for (const c of s.slice(1, -1)) {
      const u = c.charCodeAt(0);
      if (u <= 0x20 || u >= 0x7f || c === '[' || c === ']' || c === '\\') return false;
    }
    return s.length > 2;
  }
  let label = 0;
  let previous = '.';
  for (const c of s) {
    if (c === '.') {
      if (label === 0 || previous === '-') return false;
      label = 0;
    } else {
      if (!(c.charCodeAt(0) >= 0x80 || /[A-Za-z0-9-]/.test(c)) || (label === 0 && c === '-')) return false;
      label += utf8Length(c);
      if (label > 63) return false;
    }
    previous = c;
  }
  return label > 0 && previous !== '-';
}

/**
 * Where the text holds a character that makes a look-alike address: one that
 * is never part of an address, other than the plain space, or a joiner or tag
 * that joins nothing. The UTF-16 index of the first, or -1.
 */
function lookalikeMakerAt(s: string): number {
  const strayAt = strayJoinerAt(s);
  for (let i = 0; i < s.length && (strayAt < 0 || i < strayAt);) {
    const c = s.codePointAt(i)!;
    if (c !== 0x20 && isLookalikeMaker(c)) return i;
    i += c > 0xffff ? 2 : 1;
  }
  return strayAt;
}

const holdsLookalikeMaker = (s: string) => lookalikeMakerAt(s) >= 0;

/** One bare address as the core takes it (smtp::parse_address), or null. */
function bareAddress(text: string): string | null {
  const s = trimBlank(text);
  if (utf8Length(s) < 0 || /[<>]/.test(s)) return null;
  const at = s.lastIndexOf('@');
  if (at <= 0 || at + 1 === s.length) return null;
  const user = s.slice(0, at);
  const domain = s.slice(at + 1);
  if ((!isDotAtom(user) && !isQuotedLocal(user)) || holdsLookalikeMaker(user)) return null;
  if (!isDomain(domain) || holdsLookalikeMaker(domain)) return null;
  return s;
}

/** The text with each comment outside a quoted string replaced by a space; a "(" without its partner stays. */
function withoutComments(s: string): string {
  let out = '';
  let quoted = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quoted || c !== '(') {
      out += c;
      if (quoted && c === '\\' && i + 1 < s.length) out += s[++i];
      else if (c === '"') quoted = !quoted;
      continue;
    }
    let depth = 0;
    let end = i;
    for (; end < s.length; end++) {
      if (s[end] === '\\') end++;
      else if (s[end] === '(') depth++;
      else if (s[end] === ')' && --depth === 0) break;
    }
    if (end >= s.length) return out + s.slice(i);
    out += ' ';
    i = end;
  }
  return out;
}

/** The longest address an SMTP path takes, in UTF-8 bytes (smtp::kLongestAddress). */
const LONGEST_ADDRESS = 254;

/**
 * The address one entry sends to, as the core reads it, or null when the core
 * refuses the entry: what its angle brackets hold after a name, else the
 * entry without its comments ("ann@x.org (Ann)" is ann@x.org), a quoted local
 * part kept whole ("a,b"@x.org). A group ("team: a@x.org") is no mailbox.
 */
export function entryAddress(entry: string): string | null {
  const address = mailboxAddress(entry);
  return address !== null && utf8Length(address) <= LONGEST_ADDRESS ? address : null;
}

function mailboxAddress(text: string): string | null {
  const s = trimBlank(text);
  if (s === '' || utf8Length(s) < 0) return null;
  let scan = 0;
  let name = '';
  if (s.startsWith('"')) {
    let i = 1;
    for (; i < s.length && s[i] !== '"'; i++) {
      if (s[i] === '\\' && i + 1 < s.length) i++;
      name += s[i];
    }
    if (i >= s.length) return null;
    scan = i + 1;
    if ([...name].some(isControl)) return null;
  }
  const rest = s.slice(scan);
  if (!/[<>]/.test(rest)) return bareAddress(withoutComments(s));
  const open = s.lastIndexOf('<');
  if (!s.endsWith('>') || open < 0 || open < scan) return null;
  const between = trimBlank(s.slice(scan, open));
  if (scan === 0) {
    if ([...between].some((c) => isControl(c) || c === '"')) return null;
    // A whole address in brackets before the last one is a second recipient.
    const lone = between.indexOf('<');
    if (lone >= 0 && between.indexOf('>', lone) >= 0) return null;
  } else if (between !== '') {
    return null;
  }
  return bareAddress(s.slice(open + 1, -1));
}

/**
 * When the address of an entry holds a character that makes a look-alike,
 * a sentence naming the first one and the text before it in the address
 * (`It contains an invisible ZERO WIDTH JOINER (U+200D) after "ann".`); else
 * "". The core adds the same to its refusal (smtp::unseen_character_note).
 */
export function unseenCharacterNote(entry: string): string {
  const s = trimBlank(entry);
  if (utf8Length(s) < 0) return '';
  // The address as the reader above finds it: after a quoted name, in the
  // angle brackets that end the mailbox, else the entry less its comments.
  let scan = 0;
  if (s.startsWith('"')) {
    for (scan = 1; scan < s.length && s[scan] !== '"'; scan++) if (s[scan] === '\\') scan++;
    scan = Math.min(scan + 1, s.length);
  }
  let address: string;
  if (!/[<>]/.test(s.slice(scan))) {
    address = trimBlank(withoutComments(s));
  } else {
    const open = s.lastIndexOf('<');
    if (!s.endsWith('>') || open < 0 || open < scan) return '';
    address = trimBlank(s.slice(open + 1, -1));
  }
  // The local part and the domain are read apart.
  const atSign = address.lastIndexOf('@');
  let at = lookalikeMakerAt(atSign < 0 ? address : address.slice(0, atSign));
  if (at < 0 && atSign >= 0) {
    at = lookalikeMakerAt(address.slice(atSign + 1));
    if (at >= 0) at += atSign + 1;
  }
  if (at < 0) return '';
  const before = address.slice(0, at);
  return `It contains ${blankName(address.codePointAt(at)!)} ${before === '' ? 'at the start of the address' : `after "${before}"`}.`;
}

/**
 * The refusal the core gives an entry it does not send to, or null when it
 * sends to it: the entry in double quotes, then " is not a valid email
 * address.", then what unseenCharacterNote says of it.
 */
export function entryRefusal(entry: string): string | null {
  if (entryAddress(entry) !== null) return null;
  const note = unseenCharacterNote(entry);
  return `"${entry}" is not a valid email address.${note === '' ? '' : ` ${note}`}`;
}

/** The refusal of the first entry of the lists (To, Cc, Bcc) that the core would not send to, or null. */
export function firstRefusal(...lists: string[]): string | null {
  for (const list of lists) {
    for (const entry of splitAddressList(list)) {
      const refused = entryRefusal(entry);
      if (refused !== null) return refused;
    }
  }
  return null;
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
