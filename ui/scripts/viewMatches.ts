// A build step for the editing library's view (prosemirror-view). On every
// change of the document it pairs the view's blocks with the new document's
// from the end backwards, and keeps the pairs found in a Map: for a key typed
// near the top of a long text that is one entry per block after it. In the
// running program on a busy machine WebKit's Map took 18 to 26 ms for 5,000
// such entries, a WeakMap 2.5 ms; the library only sets, reads and tests
// these entries (it never goes through them), so a WeakMap does the same.
import type { Plugin } from 'vite';

const MODULE = /[\\/]node_modules[\\/]prosemirror-view[\\/]dist[\\/]index\.js$/;
const PAIRS = 'matched = new Map,';

/** Applies the change; fails when the library no longer holds what it changes. */
export function weakViewMatches(code: string, id = 'prosemirror-view'): string {
  const at = code.indexOf(PAIRS);
  if (at < 0 || code.indexOf(PAIRS, at + 1) >= 0)
    throw new Error(`${id}: the view's block pairing is not written as expected ("${PAIRS}"): check it again`);
  return code.replace(PAIRS, 'matched = new WeakMap,');
}

export function viewMatches(): Plugin {
  return {
    name: 'quillmere-view-matches',
    enforce: 'pre',
    transform(code, id) {
      if (!MODULE.test(id.split('?')[0])) return null;
      return { code: weakViewMatches(code, id), map: null };
    },
  };
}
