// Joiners and tags inside an address. U+200C ZERO WIDTH NON-JOINER and U+200D
// ZERO WIDTH JOINER are how Persian and Indic words are written, and tag
// characters make a flag of an emoji; anywhere else they are invisible and
// make one address look like another ("ann\u200d@x.org" is not ann@x.org).
// The core reads them by the same rule (model/joiners.cpp), from the same
// tables (scripts/joining_tables.py writes both).
import { JOINING_TYPES, VIRAMAS } from './joiningTable';

const NON_JOINER = 0x200c;
const JOINER = 0x200d;
const FLAG_BASE = 0x1f3f4;
const CANCEL_TAG = 0xe007f;

const isTag = (c: number) => c >= 0xe0000 && c <= 0xe007f;
const isTagSpec = (c: number) => c >= 0xe0020 && c <= 0xe007e;

/** The Joining_Type of a code point: D, L, R, T, or U for every other (the join-causing C included). */
export function joiningType(c: number): string {
  let low = 0;
  let high = JOINING_TYPES.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (JOINING_TYPES[mid][1] < c) low = mid + 1;
    else high = mid;
  }
  return low < JOINING_TYPES.length && JOINING_TYPES[low][0] <= c ? JOINING_TYPES[low][2] : 'U';
}

/** Whether the code point is a virama (canonical combining class 9). */
export function isVirama(c: number): boolean {
  let low = 0;
  let high = VIRAMAS.length / 2;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (VIRAMAS[2 * mid + 1] < c) low = mid + 1;
    else high = mid;
  }
  return low < VIRAMAS.length / 2 && VIRAMAS[2 * low] <= c;
}

/**
 * RFC 5892 A.1 around the U+200C at `at`: a letter of Joining_Type L or D
 * before it and one of R or D after it, with only transparent (T) ones between.
 */
function joinsLetters(text: number[], at: number): boolean {
  let before = at;
  while (before > 0 && joiningType(text[before - 1]) === 'T') before--;
  if (before === 0 || !['L', 'D'].includes(joiningType(text[before - 1]))) return false;
  let after = at + 1;
  while (after < text.length && joiningType(text[after]) === 'T') after++;
  return after < text.length && ['R', 'D'].includes(joiningType(text[after]));
}

/** The length of the emoji tag sequence that starts at `at`, or 0. */
function tagSequenceAt(text: number[], at: number): number {
  if (text[at] !== FLAG_BASE) return 0;
  let end = at + 1;
  while (end < text.length && isTagSpec(text[end])) end++;
  return end === at + 1 || end === text.length || text[end] !== CANCEL_TAG ? 0 : end + 1 - at;
}

/**
 * Where the text (a local part or a domain) holds a joiner or a tag character
 * that joins nothing: the UTF-16 index of the first, or -1. U+200C and U+200D
 * belong after a virama, and U+200C also between two letters that join (the
 * contextual rules of IDNA2008, RFC 5892 Appendix A.1 and A.2). Tag
 * characters belong only in an emoji tag sequence: U+1F3F4, one or more of
 * U+E0020 to U+E007E, U+E007F.
 */
export function strayJoinerAt(s: string): number {
  const text: number[] = [];
  const offsets: number[] = [];
  for (let i = 0; i < s.length;) {
    const c = s.codePointAt(i)!;
    offsets.push(i);
    text.push(c);
    i += c > 0xffff ? 2 : 1;
  }
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const sequence = tagSequenceAt(text, i);
    if (sequence > 0) {
      i += sequence - 1;
    } else if (isTag(c)) {
      return offsets[i];
    } else if (c === JOINER || c === NON_JOINER) {
      const afterVirama = i > 0 && isVirama(text[i - 1]);
      if (!afterVirama && (c === JOINER || !joinsLetters(text, i))) return offsets[i];
    }
  }
  return -1;
}

/** Whether the text holds a joiner or a tag character that joins nothing (strayJoinerAt). */
export const holdsStrayJoiner = (s: string): boolean => strayJoinerAt(s) >= 0;
