/**
 * Calls `then` once the frame under way has been drawn: in the callbacks of
 * the frame after it, which begins only once this one is on screen. A task
 * queued from this frame's callbacks is no such point: in WebKitGTK it may
 * run before the frame is painted, and the frame then waits for it.
 *
 * The editing library's view waits the same way for a typed letter (the
 * build step in ui/scripts/viewReadsAfterFrame.ts); the editor's tests check
 * the two against each other.
 */
export function afterFrameDrawn(then: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(() => then()));
}
