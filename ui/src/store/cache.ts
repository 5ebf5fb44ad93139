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
