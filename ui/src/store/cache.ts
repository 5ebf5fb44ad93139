import type { MessageDetail, MessageSummary } from '../api/types';

export interface Loaded {
  detail: MessageDetail;
  thread: MessageSummary[];
}

/**
 * Message details in the order they were last loaded; the oldest-loaded entry
 * goes first when the cache is full. Loads of one message are shared while in
 * flight, so a prefetch and an opening of the same message make one request.
 */
export class DetailCache {
  private entries = new Map<number, Loaded>();
  private inFlight = new Map<number, Promise<Loaded>>();

  constructor(private load: (id: number) => Promise<Loaded>, readonly limit = 300) {}

  get(id: number): Loaded | undefined {
    return this.entries.get(id);
  }

  has(id: number): boolean {
    return this.entries.has(id);
  }

  get size(): number {
    return this.entries.size;
  }

  ids(): number[] {
    return [...this.entries.keys()];
  }

  fetch(id: number): Promise<Loaded> {
    const pending = this.inFlight.get(id);
    if (pending) return pending;
    const p = this.load(id)
      .then((loaded) => {
        this.entries.delete(id);
        this.entries.set(id, loaded);
        if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value!);
        return loaded;
      })
      .finally(() => this.inFlight.delete(id));
    this.inFlight.set(id, p);
    return p;
  }
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  return typeof a === 'object' && typeof b === 'object' && a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b);
}

function sameFields(a: object, b: object): boolean {
  const keys = Object.keys(b);
  return Object.keys(a).length === keys.length
    && keys.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/**
 * Whether a fresh load shows nothing new against what is shown: a message
 * opened from the cache is then not drawn a second time when its load
 * comes in.
 */
export function sameLoad(shown: { detail: MessageDetail | null; thread: MessageSummary[] }, loaded: Loaded): boolean {
  return shown.detail != null && sameFields(shown.detail, loaded.detail)
    && shown.thread.length === loaded.thread.length
    && shown.thread.every((m, i) => sameFields(m, loaded.thread[i]));
}
