// A build step for the editing library's view (prosemirror-view): how it
// pairs the blocks it shows with a changed document.
//
// On every change the view goes through every child of a changed block,
// pairing the view's children with the new document's: a key typed into a
// text of 5,000 paragraphs went through all 5,000, about 3.5 ms per key in
// the running program on a quiet machine, more than half of the editing
// library's whole handling of the key. Two changes:
//
// - The blocks at both ends that are the same node as before, with no
//   decoration and nothing the browser changed in them, are left as they
//   stand: the view's own pairing runs over the blocks between them only,
//   and writes only their part of the page. A block whose children are text
//   (where the view keeps marks as wrappers), a document with decorations,
//   a composition under way and a block whose own list of children the
//   browser changed take the library's way unchanged (a change the browser
//   made further down marks the blocks it is in, which are then paired).
// - The pairs the library finds from the end backwards are kept in a
//   WeakMap, not a Map: WebKit's Map took 18 to 26 ms for 5,000 entries in
//   the running program on a busy machine, a WeakMap 2.5 ms. The library
//   only sets, reads and tests these entries (it never goes through them).
import type { Plugin } from 'vite';
import { replaceOnce as replace, requireNames, viewBuildStep } from './viewBuildStep';

const PAIRS = 'matched = new Map,';
const UPDATE = '    updateChildren(view, pos) {\n';
const RENDER = '            renderDescs(this.contentDOM, this.children, view);\n';

// Module-level functions added to the library, in its own scope.
const WINDOW = `
// Added by the page's build: updating only the children between the unchanged ends.
let childWindow = null;
function unchangedChild(desc, node) {
    return desc instanceof NodeViewDesc && desc.node === node && !desc.damage &&
        desc.outerDeco.length == 0 && desc.innerDeco == DecorationSet.empty;
}
function updateChangedChildren(desc, view, pos) {
    let node = desc.node, content = node.content, kids = desc.children;
    let n = content.childCount, k = kids.length;
    if ((childWindow && childWindow.desc == desc) || n < 16 || k < 16 || node.inlineContent ||
        !node.type.markSet || node.type.markSet.length || view.composing || (desc.damage & ~1) ||
        desc.innerDeco != DecorationSet.empty || !desc.contentDOM)
        return false;
    let start = 0, end = 0;
    while (start < k && start < n && unchangedChild(kids[start], content.child(start)))
        start++;
    while (end < k - start && end < n - start && unchangedChild(kids[k - 1 - end], content.child(n - 1 - end)))
        end++;
    if (start + end < 8)
        return false;
    let before = start ? kids[start - 1].dom : null, after = end ? kids[k - end].dom : null;
    if ((before && before.parentNode != desc.contentDOM) || (after && after.parentNode != desc.contentDOM))
        return false;
    let from = 0;
    for (let i = 0; i < start; i++)
        from += content.child(i).nodeSize;
    let to = from;
    for (let i = start; i < n - end; i++)
        to += content.child(i).nodeSize;
    let outer = childWindow;
    desc.node = node.copy(content.cut(from, to));
    desc.children = kids.slice(start, k - end);
    childWindow = { desc, before, after };
    try {
        desc.updateChildren(view, pos + from);
    }
    finally {
        let middle = desc.children;
        desc.node = node;
        desc.children = kids.slice(0, start).concat(middle, kids.slice(k - end));
        childWindow = outer;
    }
    return true;
}
function renderChildWindow(parentDOM, descs, span, view) {
    let dom = span.before ? span.before.nextSibling : parentDOM.firstChild, written = false;
    for (let i = 0; i < descs.length; i++) {
        let childDOM = descs[i].dom;
        if (childDOM.parentNode == parentDOM) {
            while (childDOM != dom) {
                dom = rm(dom);
                written = true;
            }
            dom = dom.nextSibling;
        }
        else {
            written = true;
            parentDOM.insertBefore(childDOM, dom);
        }
    }
    while (dom != span.after) {
        dom = rm(dom);
        written = true;
    }
    if (written && view.trackWrites == parentDOM)
        view.trackWrites = null;
}
`;

function replaceOnce(code: string, what: string, by: string, id: string): string {
  return replace(code, what, by, (w) => `${id}: the view's block pairing is not written as expected (${w}): check it again`);
}

/** Applies the changes; fails when the library no longer holds what they change. */
export function viewMatchChanges(code: string, id = 'prosemirror-view'): string {
  let out = replaceOnce(code, PAIRS, 'matched = new WeakMap,', id);
  out = replaceOnce(out, UPDATE, `${UPDATE}        if (updateChangedChildren(this, view, pos))\n            return;\n`, id);
  out = replaceOnce(
    out,
    RENDER,
    '            if (childWindow && childWindow.desc == this)\n' +
      '                renderChildWindow(this.contentDOM, this.children, childWindow, view);\n' +
      `            else\n    ${RENDER}`,
    id,
  );
  requireNames(out, ['class NodeViewDesc ', 'DecorationSet.empty = ', 'function rm(dom) {'],
    (name) => `${id}: the view no longer defines ${name}: check the block pairing again`);
  return out + WINDOW;
}

export function viewMatches(): Plugin {
  return viewBuildStep('quillmere-view-matches', viewMatchChanges);
}
