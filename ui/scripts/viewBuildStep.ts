// What the page's build steps over the editing library's view
// (prosemirror-view) share: each replaces exact pieces of the view's module
// and fails the build when the library no longer holds them as written, so
// an update of the library is checked again by hand.
import type { Plugin } from 'vite';

const VIEW_MODULE = /[\\/]node_modules[\\/]prosemirror-view[\\/]dist[\\/]index\.js$/;

/** Replaces the one place `what` stands; fails with `fail(what)` when it stands nowhere or more than once. */
export function replaceOnce(code: string, what: string, by: string, fail: (what: string) => string): string {
  const at = code.indexOf(what);
  if (at < 0 || code.indexOf(what, at + 1) >= 0) throw new Error(fail(JSON.stringify(what.trim())));
  return code.slice(0, at) + by + code.slice(at + what.length);
}

/** Fails with `fail(name)` for the first of `names` the code no longer holds. */
export function requireNames(code: string, names: readonly string[], fail: (name: string) => string): void {
  for (const name of names) if (!code.includes(name)) throw new Error(fail(JSON.stringify(name.trim())));
}

/** A build step applying `change` to the view's module. */
export function viewBuildStep(name: string, change: (code: string, id: string) => string): Plugin {
  return {
    name,
    enforce: 'pre',
    transform(code, id) {
      if (!VIEW_MODULE.test(id.split('?')[0])) return null;
      return { code: change(code, id), map: null };
    },
  };
}
