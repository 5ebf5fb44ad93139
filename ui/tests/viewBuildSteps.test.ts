import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { viewMatchChanges } from '../scripts/viewMatches';
import { readAfterFrameChanges } from '../scripts/viewReadsAfterFrame';

// The editing library's view as installed, before the build changes it.
const require = createRequire(import.meta.url);
const view = readFileSync(require.resolve('prosemirror-view').replace(/index\.cjs$/, 'index.js'), 'utf8');

describe("the build steps over the editing library's view", () => {
  const steps = [
    ['the block pairing', viewMatchChanges, 'updateChangedChildren(this, view, pos)'],
    ['the late reading of typed letters', readAfterFrameChanges, 'this.flushAfterFrame();'],
  ] as const;

  it.each(steps)('%s applies to the installed library, once', (_, change, added) => {
    const out = change(view, 'view');
    expect(out.split(added)).toHaveLength(2);
  });

  // A library updated under the step fails the build instead of going out unchanged.
  it.each([
    ['the block pairing', viewMatchChanges, 'matched = new Map,', 'not written as expected'],
    ['the block pairing', viewMatchChanges, 'function rm(dom) {', 'no longer defines'],
    ['the late reading of typed letters', readAfterFrameChanges, '    flushSoon() {\n', 'not written as expected'],
    ['the late reading of typed letters', readAfterFrameChanges, 'get composing() {', 'no longer holds'],
  ] as const)('%s refuses a library without %j', (_, change, piece, said) => {
    expect(view).toContain(piece);
    expect(() => change(view.split(piece).join('/* gone */'), 'view')).toThrow(said);
  });

  it.each(steps)('%s refuses a library that holds a changed piece twice', (_, change) => {
    expect(() => change(view + view, 'view')).toThrow('not written as expected');
  });
});
