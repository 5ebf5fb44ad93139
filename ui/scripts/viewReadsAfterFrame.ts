// A build step for the editing library's view (prosemirror-view): when it
// reads a typed character back from the page.
//
// The engine puts a typed character into the page itself; the view then
// reads the change back, turns it into a change of its document and pairs
// its blocks with the new document, all before the engine draws the next
// frame. In a text of 5,000 paragraphs that work held the frame with the
// character for about 3.5 ms per key in the running program.
//
// Here a key that only put one letter or digit into a text the view drew
// is read once that frame has been drawn, as the next frame begins: the
// page already shows exactly what the document will hold. Any other change
// (a space or a sign, which may start an input rule; more than one
// character; typing with marks set for the next character; a composition;
// a letter at the edge of a marked text, which the document may keep
// outside the mark) is read at once, as before. What was put off is read
// before anything else can act on the document: at the next key, click,
// touch, paste, cut, copy, drag, menu or change of focus, whichever comes
// first, or after 50 ms for a page that draws no frames; the page's editor
// component also reads it whenever its state is read. Until then the view
// takes no change of the selection alone, so an update of the view with
// the same state (a page drawn again hands the editor its options again)
// leaves the caret after the character. (Making every read of the view's
// own state, the library's included, read what was put off first cost
// more per key than the whole change saved.)
import type { Plugin } from 'vite';
import { replaceOnce as replace, requireNames, viewBuildStep } from './viewBuildStep';

const READ = `            else {
                this.flush();
            }
        });
    }
    flushSoon() {
`;

const SELECTION = `    onSelectionChange() {
        if (this.suppress && this.view.hasFocus())
`;
const SELECTION_LATER = `    onSelectionChange() {
        // Added by the page's build: while a typed character waits to be
        // read, the selection is read with it. Read alone, the view would
        // take it as changed, and the next update of the view (one with the
        // same state too) would put the caret back before the character.
        if (this.view.domObserver.readsAfterFrame())
            return;
        if (this.suppress && this.view.hasFocus())
`;

// The events before which what was put off is read.
const BEFORE = [
  'keydown', 'keypress', 'beforeinput', 'compositionstart', 'mousedown', 'pointerdown', 'touchstart',
  'paste', 'cut', 'copy', 'dragstart', 'drop', 'contextmenu', 'focusin', 'focusout',
];

const READ_LATER = `            else if (typedOneCharacter(view, mutations)) {
                this.flushAfterFrame();
            }
            else {
                this.flush();
            }
        });
    }
    // Added by the page's build: reads the queued change once the frame has
    // been drawn, or before the next event that may act on the document.
    // The frame is drawn for certain only when the next one begins: in
    // WebKitGTK a task queued from the frame's callbacks may still run
    // before the frame is painted, and held the character that long. (The
    // page's own afterFrameDrawn waits the same way; its tests check both.)
    flushAfterFrame() {
        if (this.flushingSoon > -1)
            return;
        let win = this.view.dom.ownerDocument.defaultView || window, events = new AbortController();
        let read = () => {
            events.abort();
            if (this.flushingSoon == timer)
                this.forceFlush();
        };
        let timer = win.setTimeout(read, 50);
        this.flushingSoon = this.afterFrame = timer;
        win.requestAnimationFrame(() => win.requestAnimationFrame(read));
        for (let type of ${JSON.stringify(BEFORE)})
            win.addEventListener(type, read, { capture: true, signal: events.signal });
    }
    readsAfterFrame() {
        return this.flushingSoon > -1 && this.flushingSoon == this.afterFrame;
    }
    flushSoon() {
`;

// Module-level function added to the library, in its own scope.
const TYPED = `
// Added by the page's build: whether the only change is one letter or digit
// the engine typed at the caret, in a text the view drew, whose document
// the view will change exactly as the page already shows it.
const typedCharacter = /^[\\p{L}\\p{N}]$/u;
function typedOneCharacter(view, mutations) {
    if (mutations.length != 1 || view.composing || view.input.compositionPendingChanges || view.cursorWrapper ||
        view.state.storedMarks || !view.editable || !(view.state.selection instanceof TextSelection))
        return false;
    let mut = mutations[0], text = mut.target;
    if (mut.type != "characterData" || text.nodeType != 3 || mut.oldValue == null)
        return false;
    let value = text.nodeValue, old = mut.oldValue;
    if (value.length != old.length + 1)
        return false;
    let sel = view.dom.isConnected !== false && view.domSelection();
    if (!sel || sel.focusNode != text || sel.anchorNode != text || sel.anchorOffset != sel.focusOffset)
        return false;
    let at = sel.focusOffset - 1;
    if (at < 0 || !typedCharacter.test(value[at]) || value.slice(0, at) + value.slice(at + 1) != old)
        return false;
    let desc = text.pmViewDesc, parent = desc && desc.parent;
    if (!(desc instanceof TextViewDesc) || desc.nodeDOM != text || desc.damage || !parent)
        return false;
    if (parent instanceof NodeViewDesc)
        return parent.node.isTextblock && parent.contentDOM == text.parentNode && !parent.damage;
    // Within a mark, only between two of its characters.
    return parent instanceof MarkViewDesc && at > 0 && at + 1 < value.length;
}
`;

function replaceOnce(code: string, what: string, by: string, id: string): string {
  return replace(code, what, by, (w) => `${id}: the view's reading of typed changes is not written as expected (${w}): check it again`);
}

/** Applies the change; fails when the library no longer holds what it changes. */
export function readAfterFrameChanges(code: string, id = 'prosemirror-view'): string {
  const out = replaceOnce(replaceOnce(code, READ, READ_LATER, id), SELECTION, SELECTION_LATER, id);
  requireNames(
    out,
    [
      'class TextViewDesc ', 'class MarkViewDesc ', 'class NodeViewDesc ', 'import { TextSelection,', 'pmViewDesc',
      'forceFlush(always = false) {', 'domSelection() {', 'get composing() {', 'compositionPendingChanges',
    ],
    (name) => `${id}: the view no longer holds ${name}: check its reading of typed changes again`,
  );
  return out + TYPED;
}

export function viewReadsAfterFrame(): Plugin {
  return viewBuildStep('quillmere-view-reads-after-frame', readAfterFrameChanges);
}
