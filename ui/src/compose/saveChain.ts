// Saving as the user types: operations of one editor run one after another on
// a chain, and a save is asked for a fixed time after the last edit.

import { afterFrameDrawn } from '../lib/frames';

/** Runs operations one after another, in the order they were appended. */
export class OpChain {
  private tail: Promise<void> = Promise.resolve();

  /** Appends an operation; a failure is the operation's own business and does not stop the chain. */
  append(op: () => Promise<void>): Promise<void> {
    const run = this.tail.then(op);
    this.tail = run.catch(() => undefined);
    return run;
  }

  /** Settles once every operation appended so far has finished. */
  idle(): Promise<void> {
    return this.tail;
  }
}

/** The pending save of one editor: restarted by each edit, flushed on demand, stopped before the end. */
export class PendingSave<T = void> {
  private changed = false;
  private stopped = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  /**
   * `take` reads what is saved when the save is asked for; without it, `save`
   * reads it itself when its turn on the chain comes.
   */
  constructor(
    private readonly delayMs: number,
    private readonly save: (taken: T) => Promise<void>,
    readonly chain: OpChain = new OpChain(),
    private readonly take: () => T = () => undefined as T,
  ) {}

  get isChanged(): boolean {
    return this.changed;
  }

  edit(): void {
    this.changed = true;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.delayMs);
  }

  /** Appends the save at once when something changed since the last one. */
  flush(): void {
    clearTimeout(this.timer);
    if (!this.changed || this.stopped) return;
    this.changed = false;
    const taken = this.take();
    void this.chain.append(async () => {
      if (this.stopped) return;
      await this.save(taken);
    }).catch(() => undefined);
  }

  /** Drops a pending change without saving it. */
  cancel(): void {
    clearTimeout(this.timer);
    this.changed = false;
  }

  /** No more saves from now on; settles when the last one running has finished. */
  stop(): Promise<void> {
    this.stopped = true;
    clearTimeout(this.timer);
    return this.chain.idle();
  }

  resume(): void {
    this.stopped = false;
  }
}

/**
 * Whether what the user wrote is saved: read by the one element that shows
 * it, so that a keystroke after a save draws that element and nothing else.
 */
export class SavedFlag {
  private readonly listeners = new Set<() => void>();
  // Counts the changes asked for, so that a clearing put off is dropped
  // when the flag was set again meanwhile.
  private asked = 0;
  private clearing = false;

  constructor(private value: boolean) {}

  readonly get = (): boolean => this.value;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(value: boolean): void {
    ++this.asked;
    this.clearing = false;
    if (value === this.value) return;
    this.value = value;
    this.listeners.forEach((l) => l());
  }

  /**
   * Clears the flag once the frame under way has been drawn: the key that
   * changed the text is drawn first, and the status text after it, so the
   * key never waits for the status to be drawn again. A page that draws no
   * frames (hidden) clears it after `latestMs`.
   */
  clearAfterFrame(latestMs = 200): void {
    if (!this.value || this.clearing) return;
    this.clearing = true;
    const asked = ++this.asked;
    let done = false;
    const clear = () => {
      if (done) return;
      done = true;
      if (asked === this.asked) this.set(false);
    };
    afterFrameDrawn(clear);
    setTimeout(clear, latestMs);
  }
}
