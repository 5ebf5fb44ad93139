// Pictures of a message whose sources the frame may not load yet are held
// back in the parsed mail: their `src` moves to another attribute and comes
// back only in a copy made for a frame that may load remote pictures.
//
// The frame's content security policy refuses such a picture anyway, but the
// engine still starts each load, refuses it, reports it and draws the
// picture as broken; a newsletter of five hundred pictures spends more on
// that than on laying out its text.

/** Where a held-back source waits. */
export const HELD_SRC = 'data-held-src';

/** Sources the frame loads whatever the user allowed: inline pictures and message parts. */
const ALWAYS_LOADED = /^\s*(?:data|cid):/i;

/**
 * Holds back every picture source of the parsed mail that is not inline or a
 * message part. Mail that brings the holding attribute itself loses it, so
 * nothing but a source seen here comes back.
 */
export function holdImageSources(doc: Document): void {
  for (const e of Array.from(doc.querySelectorAll(`[${HELD_SRC}]`))) e.removeAttribute(HELD_SRC);
  for (const img of Array.from(doc.querySelectorAll('img[src]'))) {
    const src = img.getAttribute('src')!;
    if (ALWAYS_LOADED.test(src)) continue;
    img.setAttribute(HELD_SRC, src);
    img.removeAttribute('src');
  }
}

/** Gives the pictures in `node` (a copy about to be shown) their held-back sources again. */
export function releaseImageSources(node: Node): void {
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const root = node as Element;
  const held = Array.from(root.querySelectorAll(`img[${HELD_SRC}]`));
  if (root.localName === 'img' && root.hasAttribute(HELD_SRC)) held.push(root);
  for (const img of held) {
    img.setAttribute('src', img.getAttribute(HELD_SRC)!);
    img.removeAttribute(HELD_SRC);
  }
}
