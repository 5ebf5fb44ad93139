// The composer in place of the reading pane while a draft is open. Its code,
// with the rich-text editor, loads on first use.
import { lazy, Suspense } from 'react';
import { useApp } from '../store/app';
import type { Draft } from '../store/draft';

export const loadComposer = () => import('../compose/Composer');
const Composer = lazy(loadComposer);

/** A new composer is made when the draft shown is another one; its own edits never change this. */
export const composerKey = (d: Draft) => `${d.id ?? 'new'}\u0000${d.inReplyTo ?? ''}\u0000${d.subject}`;

export function ComposerSlot() {
  const draft = useApp((s) => s.draft);
  if (!draft) return null;
  return (
    <Suspense fallback={<div className="flex h-full items-center justify-center text-ink2">Loading…</div>}>
      <Composer key={composerKey(draft)} draft={draft} />
    </Suspense>
  );
}
