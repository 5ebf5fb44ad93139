// The transport under the command client: the shell's bridge when the page runs
// inside the application, otherwise the in-memory sample backend (loaded on
// demand so it stays out of the main bundle's first download).

export type EventName =
  | 'mail-changed'
  | 'sync-progress'
  | 'send-failed'
  | 'send-held'
  | 'sent-copy-failed'
  | 'outbox-changed'
  | 'update-available'
  | 'unhandled-key'
  | 'link-clicked'
  | 'press-made';

export interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves once the subscription is registered, with the function that removes it. */
  listen(event: EventName, callback: (payload: unknown) => void): Promise<() => void>;
}

/** What the shell defines on the global object before the page's scripts run. */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (envelope: { event: string; payload: unknown }) => void): () => void;
}

declare global {
  interface Window {
    __QUILLMERE__?: ShellBridge;
  }
}

export const APP_SCHEME = 'quillmere:';

export const BRIDGE_MISSING_TEXT =
  'Quillmere could not reach its core. Quit Quillmere from the tray and start it again.';

export function shellTransport(shell: ShellBridge): Transport {
  return {
    invoke: (cmd, args) => shell.invoke(cmd, args),
    listen: async (event, callback) => shell.listen(event, (envelope) => callback(envelope.payload)),
  };
}

/**
 * Inside the application's own scheme a missing bridge is a broken shell: every
 * call fails with a sentence the page shows, rather than sample mail that would
 * look like a working client.
 */
export function brokenTransport(): Transport {
  return {
    invoke: () => Promise.reject(BRIDGE_MISSING_TEXT),
    listen: async () => () => {},
  };
}

export function lazySampleTransport(): Transport {
  let loaded: Promise<Transport> | null = null;
  const load = () => (loaded ??= import('./sample').then((m) => m.createSampleBackend(window.location.search)));
  // Fetched while the page draws its first frame, not after it asks for data.
  void load();
  return {
    invoke: (cmd, args) => load().then((t) => t.invoke(cmd, args)),
    listen: (event, callback) => load().then((t) => t.listen(event, callback)),
  };
}

export type Mode = 'real' | 'sample' | 'broken';

export function detectMode(g: { __QUILLMERE__?: unknown; location?: { protocol: string } }): Mode {
  if (g.__QUILLMERE__) return 'real';
  if (g.location?.protocol === APP_SCHEME) return 'broken';
  return 'sample';
}
