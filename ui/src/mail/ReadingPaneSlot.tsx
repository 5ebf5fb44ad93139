// The reading pane in its own chunk: with the mail frame, the display scrub
// and the sender checks it carries the public-suffix list, whose evaluation
// would otherwise delay the list's first drawing. It loads right after that.
import { lazy, Suspense, useEffect, useState } from 'react';

const ReadingPane = lazy(() => import('./ReadingPane').then((m) => ({ default: m.ReadingPane })));

export function ReadingPaneSlot() {
  const [drawn, setDrawn] = useState(false);
  useEffect(() => setDrawn(true), []);
  return drawn ? (
    <Suspense fallback={null}>
      <ReadingPane />
    </Suspense>
  ) : null;
}
