// Puts a scrubbed message into the mail frame's document: a message of up
// to a megabyte or so at once, a longer one in steps after the frame has
// been drawn, so the page keeps drawing and taking input meanwhile.
//
// Each step lays out again all that is in the frame (most newsletters are
// one outer table), and a step in the middle of a message costs a drawing of
// its own, so the steps are few: each copies at least STEP, and as much as
// the frame already holds when that is more, which keeps the engine's work
// for a message of any size within about twice that of laying it out once.
//
// The nodes are copied from the inert document the scrub parsed into the
// frame's own document (`importNode`), so they come under the frame's
// content security policy and sandbox as parsed markup would, and no markup
// is serialised and parsed again on the way.
import { releaseImageSources } from './heldImages';

/**
 * The least weight copied in a step: a newsletter of a megabyte (some 6,600
 * elements and 1,500 runs of text), which the engine lays out in about
 * 100 ms.
 */
export const STEP = 12_000;
/** Characters of text that weigh as much as one element. */
const TEXT_PER_ELEMENT = 200;

export interface Filling {
  /** Stops the steps still to come (another message replaces this one). */
  cancel(): void;
  /** Whether the whole message is in the frame. */
  readonly done: boolean;
}

export interface FillOptions {
  /** Whether the frame may load remote pictures: the copies get their held-back sources. */
  remoteImages?: boolean;
  /** Called after each later step. */
  grown?: () => void;
  /** Runs a later step. */
  schedule?: (step: () => void) => void;
  /** The least weight copied in a step. */
  step?: number;
}

/** Runs `then` in a task after the page's next drawing. */
export function afterDrawing(then: () => void): void {
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then();
    channel.port2.postMessage(null);
  });
}

/** The node's weight: an element with all the elements in it, or a run of text by its length. */
function weight(node: Node): number {
  if (node.nodeType !== Node.ELEMENT_NODE) return 1 + Math.floor((node.textContent?.length ?? 0) / TEXT_PER_ELEMENT);
  return 1 + (node as Element).getElementsByTagName('*').length;
}

interface Level {
  into: Node;
  next: ChildNode | null;
}

/**
 * Replaces the children of `target`'s body with copies of `source`'s
 * children in document order, the first part now.
 */
export function fillDocument(target: Document, source: HTMLElement, options: FillOptions = {}): Filling {
  const { remoteImages = false, grown = () => {}, schedule = afterDrawing, step: least = STEP } = options;
  const imported = (node: Node, deep: boolean) => {
    const copy = target.importNode(node, deep);
    return remoteImages ? releaseImageSources(copy) : copy;
  };
  // A copy of each node on the path to where the copying stopped, with the
  // source child to copy next under it.
  const path: Level[] = [{ into: target.body, next: source.firstChild }];
  let cancelled = false;

  /** Copies up to `budget`; answers what is left of it. */
  const copyUpTo = (budget: number): number => {
    while (path.length > 0 && budget > 0) {
      const level = path[path.length - 1];
      const node = level.next;
      if (!node) {
        path.pop();
        continue;
      }
      level.next = node.nextSibling;
      const w = weight(node);
      if (w <= budget || !node.firstChild) {
        level.into.appendChild(imported(node, true));
        budget -= w;
      } else {
        // Too large to copy whole now: copy the element alone and go on with its children.
        const shallow = level.into.appendChild(imported(node, false));
        budget -= 1;
        path.push({ into: shallow, next: node.firstChild });
      }
    }
    return budget;
  };

  let copied = 0;
  const copy = (budget: number) => {
    copied += budget - copyUpTo(budget);
  };
  const step = () => {
    if (cancelled) return;
    copy(Math.max(least, copied));
    grown();
    if (path.length > 0) schedule(step);
  };

  target.body.replaceChildren();
  copy(least);
  if (path.length > 0) schedule(step);
  return {
    cancel() {
      cancelled = true;
    },
    get done() {
      return path.length === 0;
    },
  };
}
