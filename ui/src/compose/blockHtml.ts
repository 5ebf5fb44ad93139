// Writing a long document out as HTML without holding up the person typing in
// it. Every later version of a document shares its unchanged top-level blocks
// with the one before, so the HTML of each block is kept once written: a save
// after a few keystrokes writes out only the blocks they touched, whatever the
// length of the text. What is not yet written (a long draft just opened) is
// written in short slices, between which the page handles keys and draws.
import { isNodeEmpty } from '@tiptap/core';
import { DOMSerializer, Fragment, type Node as Doc, type Schema } from '@tiptap/pm/model';

/** The longest the page spends writing blocks out before it handles what waits. */
const SLICE_MS = 8;

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A document's text as HTML, read when needed. */
export interface DocumentReader {
  /** The HTML at once: the empty text for an empty document. */
  (): string;
  /** Settles once reading it costs little more than joining written blocks. */
  prepare(): Promise<void>;
}

/** A reader of HTML that is already written. */
export const fixedReader = (html: string): DocumentReader => Object.assign(() => html, { prepare: () => Promise.resolve() });

/** The HTML of the documents of one schema, kept block by block. */
export class BlockHtml {
  private readonly written = new WeakMap<Doc, string>();
  private readonly serializer: DOMSerializer;
  // Elements are made in a document of their own, so a picture written out
  // is never loaded by the page.
  private readonly own = document.implementation.createHTMLDocument();
  private readonly box = this.own.createElement('div');

  constructor(schema: Schema) {
    this.serializer = DOMSerializer.fromSchema(schema);
  }

  private block(node: Doc): string {
    let html = this.written.get(node);
    if (html === undefined) {
      this.box.replaceChildren(this.serializer.serializeFragment(Fragment.from(node), { document: this.own }));
      html = this.box.innerHTML;
      this.written.set(node, html);
    }
    return html;
  }

  html(doc: Doc): string {
    if (isNodeEmpty(doc)) return '';
    let out = '';
    doc.forEach((node) => {
      out += this.block(node);
    });
    return out;
  }

  /** Writes out the blocks not yet written, a few milliseconds at a time. */
  async prepare(doc: Doc): Promise<void> {
    let until = performance.now() + SLICE_MS;
    for (let i = 0; i < doc.childCount; ++i) {
      this.block(doc.child(i));
      if (performance.now() >= until) {
        await pause();
        until = performance.now() + SLICE_MS;
      }
    }
  }

  reader(doc: Doc): DocumentReader {
    return Object.assign(() => this.html(doc), { prepare: () => this.prepare(doc) });
  }
}
