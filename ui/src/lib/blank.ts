// White space and invisible characters: what a text pasted from a web page or
// a document may carry around a word without anyone seeing it (a no-break
// space after a comma, a byte-order mark, a zero-width space). The core
// counts the same characters (model::is_blank).
import { BLANK_NAMES } from './blankNames';

/** Unicode white space (the White_Space property). */
const isSpace = (c: number) =>
  (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0x85 || c === 0xa0 || c === 0x1680
  || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f
  || c === 0x3000;

/** Characters that take no room on screen: format characters and the fillers and selectors ignored by default. */
const isInvisible = (c: number) =>
  c === 0xad || c === 0x34f || c === 0x61c || c === 0x115f || c === 0x1160 || c === 0x17b4 || c === 0x17b5
  || (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e)
  || (c >= 0x2060 && c <= 0x206f) || c === 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c === 0xfeff
  || c === 0xffa0 || (c >= 0xfff0 && c <= 0xfffb) || (c >= 0x1bca0 && c <= 0x1bca3)
  || (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0000 && c <= 0xe0fff);

/** Whether the code point is white space or invisible. */
export const isBlank = (c: number) => isSpace(c) || isInvisible(c);

/**
 * A blank character that is never part of a legal address and makes one that
 * looks like another. The joiners U+200C and U+200D (Persian and Indic words),
 * the variation selectors (emoji), the grapheme joiner, the Mongolian
 * selectors and the tags (flags) are parts of the words an international
 * address is written in; where a joiner or a tag joins nothing, holdsStrayJoiner
 * (./joiners.ts) says so. The core refuses the same ones (model::is_lookalike_maker).
 */
export const isLookalikeMaker = (c: number) =>
  isBlank(c)
  && !(c === 0x34f || (c >= 0x180b && c <= 0x180f) || c === 0x200c || c === 0x200d || (c >= 0xfe00 && c <= 0xfe0f)
    || (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0xe0000 && c <= 0xe0fff));

/**
 * A blank character as a refusal names it, with its Unicode name and code
 * point: "a NO-BREAK SPACE (U+00A0)", "an invisible ZERO WIDTH JOINER
 * (U+200D)"; one without a name is "an invisible character (U+2065)". The
 * core names them from the same list (model::blank_name).
 */
export function blankName(c: number): string {
  const code = c.toString(16).toUpperCase().padStart(4, '0');
  return `${BLANK_NAMES.get(c) ?? 'an invisible character'} (U+${code})`;
}

/** The length in UTF-16 units of the blank character at `i`, or 0. */
export function blankAt(text: string, i: number): number {
  const c = text.codePointAt(i);
  if (c === undefined || !isBlank(c)) return 0;
  return c > 0xffff ? 2 : 1;
}

const isHigh = (u: number) => u >= 0xd800 && u <= 0xdbff;
const isLow = (u: number) => u >= 0xdc00 && u <= 0xdfff;

/** The text without blank characters at both ends. */
export function trimBlank(text: string): string {
  let start = 0;
  for (let n; (n = blankAt(text, start)) > 0;) start += n;
  let end = text.length;
  while (end > start) {
    // A character beyond U+FFFF ends in a low surrogate after its high one.
    const isPair = end - 2 >= start && isLow(text.charCodeAt(end - 1)) && isHigh(text.charCodeAt(end - 2));
    const at = isPair ? end - 2 : end - 1;
    if (blankAt(text, at) !== end - at) break;
    end = at;
  }
  return text.slice(start, end);
}
