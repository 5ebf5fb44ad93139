// Work that waits until the page is idle.

/**
 * Runs `then` when the page is next idle, at the latest after `timeout` ms
 * (after `fallback` ms where the engine has no idle callbacks); answers what
 * calls it off.
 */
export function whenIdle(then: () => void, timeout = 2000, fallback = 50): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(then, { timeout });
    return () => window.cancelIdleCallback(id);
  }
  const id = window.setTimeout(then, fallback);
  return () => window.clearTimeout(id);
}
