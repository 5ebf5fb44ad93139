// The composer in place of the reading pane while a draft is open. Its code,
// with the rich-text editor, loads on first use. It is loaded by hand rather
// than through a suspense boundary, whose reveal is held back by a fixed delay.
import { useEffect, useState } from 'react';
import { useApp } from '../store/app';
import type { Draft } from '../store/draft';
import { whenIdle } from '../lib/idle';

type ComposerModule = typeof import('../compose/Composer');

let loaded: ComposerModule | null = null;
export const loadComposer = () => import('../compose/Composer').then((m) => (loaded = m));

/**
 * Loads the composer's code when the page is first idle after drawing, so the
 * first reply or new message does not wait for it; a failure is left to the
 * load on opening, which shows it. Answers what calls a load not yet begun off.
 */
export function loadComposerWhenIdle(): () => void {
  return whenIdle(() => { if (!loaded) loadComposer().catch(() => undefined); }, 2000, 1000);
}

const openings = new WeakMap<Draft, number>();
let opened = 0;

/**
 * Each draft the store opens gets a composer of its own, even one that reads
 * like the draft open before (two new messages are both empty): the one
 * before is left, saving what it holds, and the new one starts from its
 * draft. The composer's own edits never change the store's draft, so they
 * never make a new one.
 */
export function composerKey(d: Draft): number {
  let key = openings.get(d);
  if (key === undefined) openings.set(d, (key = ++opened));
  return key;
}

export function ComposerSlot() {
  const draft = useApp((s) => s.draft);
  const [mod, setMod] = useState(loaded);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (mod) return;
    let live = true;
    loadComposer().then((m) => { if (live) setMod(m); }, () => { if (live) setFailed(true); });
    return () => { live = false; };
  }, [mod]);
  if (!draft) return null;
  if (!mod) {
    return (
      <div role={failed ? 'alert' : undefined} className="flex h-full items-center justify-center text-ink2">
        {failed ? 'The message editor could not be loaded.' : 'Loading…'}
      </div>
    );
  }
  return <mod.Composer key={composerKey(draft)} draft={draft} />;
}
