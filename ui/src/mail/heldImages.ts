// Pictures of a message that the frame may not load yet, or can never load,
// are drawn as stand-ins in the parsed mail: an element that keeps the
// picture's alt text readable and its size only when the mail gives one.
// A stand-in for a picture the user may still allow keeps its source in
// another attribute and becomes the picture again only in a copy made for a
// frame that may load remote pictures.
//
// The frame's content security policy refuses such a picture anyway, but the
// engine still starts each load, refuses it, reports it and draws the
// picture as broken, a framed box around its alt text; a newsletter of five
// hundred pictures spends more on that than on laying out its text. A
// message part that the message lacks ("cid:"), an address without
// encryption or a relative one never loads, so it is never tried.

import { pictureSourceOf } from '../lib/pictureSource';

/** Where a held-back source waits. */
export const HELD_SRC = 'data-held-src';
/** Marks a stand-in. */
export const STAND_IN = 'data-held-picture';
/** The picture's own style, as the stand-in's style has sizes of its own. */
const HELD_STYLE = 'data-held-style';

/** The scheme of sources the frame loads whatever the user allowed: inline pictures. */
const ALWAYS_LOADED = 'data';
/** The scheme of sources the frame loads once the user allows remote pictures. */
export const LOADED_WHEN_ALLOWED = 'https';
/** Attributes that give a picture sources other than `src`. */
const OTHER_SOURCES = ['srcset', 'sizes'];
const SIZE = /^\s*(\d+(?:\.\d+)?)\s*(px|%)?\s*$/i;
const STYLE_SIZE = /(?:^|;)\s*(?:min-|max-)?(?:width|height)\s*:/i;

/** A width or height attribute as CSS, or null when it gives none. */
function cssSize(value: string | null): string | null {
  const m = value == null ? null : SIZE.exec(value);
  return m ? `${m[1]}${m[2] === '%' ? '%' : 'px'}` : null;
}

function standIn(img: Element, held: string | null): Element {
  const span = img.ownerDocument.createElement('span');
  for (const a of Array.from(img.attributes)) if (a.name !== 'src') span.setAttribute(a.name, a.value);
  span.setAttribute(STAND_IN, '');
  if (held != null) span.setAttribute(HELD_SRC, held);
  const own = img.getAttribute('style');
  if (own != null) span.setAttribute(HELD_STYLE, own);
  const width = cssSize(img.getAttribute('width'));
  const height = cssSize(img.getAttribute('height'));
  // Sized, it holds the picture's place (the height as the least, so a long
  // alt text still shows whole); unsized, its alt text runs with the text.
  let style = width || height || STYLE_SIZE.test(own ?? '') ? 'display:inline-block;max-width:100%;' : '';
  if (width) style += `width:${width};`;
  if (height) style += `min-height:${height};`;
  span.setAttribute('style', style + (own ?? ''));
  const alt = img.getAttribute('alt')?.trim();
  if (alt) span.textContent = alt;
  return span;
}

/**
 * Puts a stand-in in the place of every picture of the parsed mail that is
 * not inline. Mail that brings the stand-ins' attributes itself loses
 * them, so nothing but a source seen here comes back.
 */
export function holdImageSources(doc: Document): void {
  for (const name of [HELD_SRC, STAND_IN, HELD_STYLE]) {
    for (const e of Array.from(doc.querySelectorAll(`[${name}]`))) e.removeAttribute(name);
  }
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    // The core keeps only `src`; a picture's other sources would load in
    // its place unseen by every check here.
    for (const other of OTHER_SOURCES) img.removeAttribute(other);
    const { address, scheme } = pictureSourceOf(img);
    if (scheme === ALWAYS_LOADED) continue;
    img.replaceWith(standIn(img, scheme === LOADED_WHEN_ALLOWED ? address : null));
  }
}

function pictureOf(standIn: Element): Element {
  const img = standIn.ownerDocument.createElement('img');
  for (const a of Array.from(standIn.attributes)) {
    if (a.name !== STAND_IN && a.name !== HELD_SRC && a.name !== HELD_STYLE && a.name !== 'style') img.setAttribute(a.name, a.value);
  }
  const own = standIn.getAttribute(HELD_STYLE);
  if (own != null) img.setAttribute('style', own);
  img.setAttribute('src', standIn.getAttribute(HELD_SRC)!);
  return img;
}

/**
 * Turns the stand-ins of pictures the user may allow in `node` (a copy
 * about to be shown) back into the pictures; answers the node to show in
 * its place (the picture, when `node` is such a stand-in itself).
 */
export function releaseImageSources(node: Node): Node {
  if (node.nodeType !== Node.ELEMENT_NODE) return node;
  const root = node as Element;
  const selector = `[${STAND_IN}][${HELD_SRC}]`;
  for (const e of Array.from(root.querySelectorAll(selector))) e.replaceWith(pictureOf(e));
  return root.matches(selector) ? pictureOf(root) : root;
}
