// The scrub a reply's quote passes through: the reading pane's display scrub,
// trackers always removed. It comes with the reading pane's code and the
// public-suffix list, so it is loaded on first need, not with the page.
type DisplayScrub = typeof import('../mail/scrub');

let loaded: DisplayScrub | null = null;
let loading: Promise<DisplayScrub> | null = null;

export function loadReplyScrub(): Promise<DisplayScrub> {
  loading ??= import('../mail/scrub').then((m) => (loaded = m), (e) => {
    loading = null;
    throw e;
  });
  return loading;
}

export const replyScrubLoaded = () => loaded !== null;

/** The quoted HTML; the scrub must have been loaded with `loadReplyScrub`. */
export function scrubForQuote(html: string): string {
  if (!loaded) throw new Error('The quote is scrubbed before its scrub has loaded.');
  return loaded.scrub(html, true, { forQuote: true }).html;
}
