// Which remote pictures of a reply's quote a reader would see. A tracking
// picture hides in endless ways: a box of one pixel in any unit or
// expression, off-screen, clipped, transparent, shrunk by a transform or a
// zoom, inside a closed <details>, under a later opaque block. So the
// picture is not judged by a list of forms: the quote is laid out by the
// engine itself, in a hidden frame that loads nothing, and a remote picture
// goes with the reply only when the box the engine draws the picture in (its
// content box: borders and padding draw no picture) is larger than a few
// pixels and the picture is the topmost element at one of its points.
// Some ways of drawing nothing leave the box, the opacity and the hit test as
// they were: a mask, a picture moved out of its box (object-position), paint
// that turns it the colour of what lies under it (a filter such as
// brightness(0) invert(1) over white, a blend mode such as lighten over
// white) and a back face turned to the reader and hidden; and a thin picture
// turned or slanted has a large box in the view. So a picture drawn through
// a mask, moved, filtered by anything but opacity or a function that changes
// nothing, blended other than normally, with a hidden back face, or turned,
// slanted or set along a path, its own or an ancestor's, counts as unseen:
// some that a reader would see go too, never one they would not. Everything
// else in the quote stays as it is.
//
// The layout is the one the reader saw the mail in: the reading pane's frame,
// its width and its document's styles (a line height of 1.6,
// pictures no wider than their block), so that a picture sized by the view's
// width, by its block's, by the line height, or set in a block of no width
// is judged at the size it was drawn at there. Each picture stands in there
// at the size the mail gives it by itself, found first in a bare frame.
import { remotePictureAddress } from '../lib/pictureSource';

/** A side shorter than this many pixels shows nothing a reader would miss. */
export const SEEN_PX = 5;
/** Less opaque than this, a picture is not seen. */
const SEEN_OPACITY = 0.05;

/** A remote picture as laid out: its drawn size and whether any part of it can be seen. */
export interface PictureBox {
  width: number;
  height: number;
  seen: boolean;
}

/**
 * Lays out HTML in which the remote pictures carry the attribute MARK with
 * their index, and answers the box of each marked picture in index order.
 */
export type LayOut = (html: string, count: number) => Promise<PictureBox[]>;

const MARK = 'data-quote-picture';

const remotePictures = (doc: Document) =>
  Array.from(doc.querySelectorAll('img')).filter((img) => remotePictureAddress(img.getAttribute('src')) !== null);

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');

/** Whether the HTML holds a picture that would load from the network. */
export function holdsRemotePicture(html: string): boolean {
  return remotePictures(parse(html)).length > 0;
}

/**
 * The HTML without the remote pictures a reader would not see. When the
 * layout cannot be made, no remote picture is kept.
 */
export async function keepSeenPictures(html: string, layOut: LayOut): Promise<string> {
  const doc = parse(html);
  const pictures = remotePictures(doc);
  if (pictures.length === 0) return html;

  // The copy laid out: each remote picture marked, and standing in as a
  // one-pixel picture of its own (the size a tracker's download has), so its
  // box is what its attributes and styles make of it, and nothing is fetched.
  const copy = parse(html);
  remotePictures(copy).forEach((img, i) => {
    img.setAttribute(MARK, String(i));
    img.setAttribute('src', STAND_IN);
  });
  let boxes: PictureBox[] = [];
  try {
    boxes = await layOut(copy.body.innerHTML, pictures.length);
  } catch (e) {
    console.warn('The quote could not be laid out; its remote pictures are left out.', e);
  }
  pictures.forEach((img, i) => {
    const box = boxes.length === pictures.length ? boxes[i] : null;
    if (!box || !box.seen || box.width < SEEN_PX || box.height < SEEN_PX) img.remove();
  });
  return doc.body.innerHTML;
}

// A transparent GIF of one pixel.
const STAND_IN = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
// The frame's document may draw its own pictures and inline styles, nothing else.
const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";
// About the reading pane's width; the height of the viewport the quote is seen in.
const FRAME_WIDTH = 700;
const FRAME_HEIGHT = 800;

/** A frame a quote is laid out in: its size and its document's head (policy and styles). */
export interface LayoutFrame {
  width: number;
  height: number;
  head: string;
}

const BARE: LayoutFrame = {
  width: FRAME_WIDTH, height: FRAME_HEIGHT, head: `<meta http-equiv="Content-Security-Policy" content="${POLICY}">`,
};

/** The reading pane's mail frame in front. */
const READING_FRAME = 'iframe[title="Message"]';

/**
 * The frame the reader sees mail in, as a frame to lay a quote out in: the
 * reading pane's own size and styles, under its policy with pictures from
 * this page only (data: addresses). Null when no mail shows.
 */
export function readingFrame(root: ParentNode = document): LayoutFrame | null {
  const frame = root.querySelector<HTMLIFrameElement>(READING_FRAME);
  if (!frame || frame.clientWidth === 0 || !frame.srcdoc) return null;
  // The styles come from the document the frame is given, not from the one
  // it holds: a frame just made holds an empty one until its own is parsed,
  // and a reply begun in that moment is judged in the pane all the same.
  // Only its head is read (the frame's own, frameDocument.ts): the mail
  // after it can be megabytes, and every reply reads the pane.
  const headEnd = frame.srcdoc.indexOf('</head>');
  const doc = new DOMParser().parseFromString(headEnd < 0 ? frame.srcdoc : frame.srcdoc.slice(0, headEnd), 'text/html');
  const policy = doc.querySelector('meta[http-equiv="Content-Security-Policy" i]')?.getAttribute('content');
  if (!policy || !/default-src 'none'/.test(policy)) return null;
  const own = policy.replace(/img-src[^;]*/, 'img-src data:').replace(/"/g, '&quot;');
  const styles = Array.from(doc.head.querySelectorAll('style'), (e) => `<style>${e.textContent ?? ''}</style>`);
  // The frame follows the mail's height, so its own says nothing of the view.
  return {
    width: frame.clientWidth,
    height: FRAME_HEIGHT,
    head: `<meta http-equiv="Content-Security-Policy" content="${own}">${styles.join('')}`,
  };
}

/** A transparent picture of the given size, so that the pane's styles scale it as one of that size. */
function standInOfSize(box: PictureBox): string {
  const side = (v: number) => String(Math.max(Math.round(v * 100) / 100, 1));
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${side(box.width)}" height="${side(box.height)}"/>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}
// A safety bound for the frame and its stand-in pictures, not an expected time.
const LAYOUT_BOUND_MS = 20_000;

const pause = () => new Promise((r) => setTimeout(r, 20));

async function until(done: () => boolean, what: string): Promise<void> {
  const end = Date.now() + LAYOUT_BOUND_MS;
  while (!done()) {
    if (Date.now() > end) throw new Error(`${what} never came`);
    await pause();
  }
}

/** The product of the opacities the picture is drawn with, its own and its ancestors', filters included. */
function drawnOpacity(win: Window, img: Element): number {
  let opacity = 1;
  for (let e: Element | null = img; e; e = e.parentElement) {
    const style = win.getComputedStyle(e);
    const own = Number.parseFloat(style.opacity);
    if (Number.isFinite(own)) opacity *= own;
    for (const m of style.filter.matchAll(/opacity\(\s*([-+\d.e]+)(%?)\s*\)/gi)) {
      const v = Number(m[1]) / (m[2] ? 100 : 1);
      if (Number.isFinite(v)) opacity *= Math.min(Math.max(v, 0), 1);
    }
  }
  return opacity;
}

/** Whether the picture, or an element it is drawn inside, is drawn through a mask. */
function masked(win: Window, img: Element): boolean {
  for (let e: Element | null = img; e; e = e.parentElement) {
    const style = win.getComputedStyle(e);
    if (MASKS.some((name) => !['', 'none'].includes(style.getPropertyValue(name).trim()))) return true;
  }
  return false;
}

// The properties that draw an element through a mask, in either engine's spelling.
const MASKS = ['mask-image', '-webkit-mask-image', 'mask-border-source', '-webkit-mask-box-image-source'];

// Each filter function at the value that leaves the picture as it is, in
// either engine's computed spelling (a number, or a length or angle of 0).
const IDENTITY_FILTERS: Record<string, number> = {
  brightness: 1, contrast: 1, saturate: 1, grayscale: 0, sepia: 0, invert: 0, 'hue-rotate': 0, blur: 0,
};

/** A computed `filter` that draws the picture as it is, or only less opaque. */
function plainFilter(filter: string): boolean {
  const text = filter.trim();
  if (text === '' || text === 'none') return true;
  const functions = [...text.matchAll(/([a-z-]+)\(([^()]*)\)\s*/gi)];
  // Anything the pattern does not read (url(), drop-shadow's colour functions) is no plain filter.
  if (functions.map((m) => m[0]).join('') !== text.replace(/^\s+/, '')) return false;
  return functions.every(([, name, argument]) => {
    const fn = name.toLowerCase();
    if (fn === 'opacity') return true;
    const m = /^\s*(-?[\d.]+(?:e[-+]?\d+)?)(%|[a-z]*)\s*$/i.exec(argument);
    if (!(fn in IDENTITY_FILTERS) || !m) return false;
    const value = Number(m[1]) / (m[2] === '%' ? 100 : 1);
    return value === IDENTITY_FILTERS[fn];
  });
}

/**
 * Whether the picture, or an element it is drawn inside, is painted in a way
 * that may make it the colour of what lies under it, or shows its hidden back.
 */
function repainted(win: Window, img: Element): boolean {
  for (let e: Element | null = img; e; e = e.parentElement) {
    const style = win.getComputedStyle(e);
    if (!plainFilter(style.filter || style.getPropertyValue('-webkit-filter'))) return true;
    const blend = style.getPropertyValue('mix-blend-mode').trim();
    if (blend !== '' && blend !== 'normal') return true;
    const back = style.getPropertyValue('backface-visibility') || style.getPropertyValue('-webkit-backface-visibility');
    if (back.trim() === 'hidden') return true;
  }
  return false;
}

/**
 * Whether the picture may be drawn elsewhere than in its box: placed in it
 * by lengths, or at a percentage outside 0 to 100 (within those the picture
 * and its box always overlap), or cut to a part of itself.
 */
function moved(win: Window, img: Element): boolean {
  const style = win.getComputedStyle(img);
  const position = style.getPropertyValue('object-position').trim();
  const inside = position === '' || position.split(/\s+/).every((p) => {
    const m = /^(-?[\d.]+(?:e[-+]?\d+)?)%$/i.exec(p);
    return m !== null && Number(m[1]) >= 0 && Number(m[1]) <= 100;
  });
  const viewBox = style.getPropertyValue('object-view-box').trim();
  return !inside || !['', 'none'].includes(viewBox);
}

/** Whether a computed `transform` only moves, scales or mirrors along the page's axes. */
function upright(transform: string): boolean {
  const text = transform.trim();
  if (text === '' || text === 'none') return true;
  const m = /^matrix(3d)?\(([^()]*)\)$/.exec(text);
  if (!m) return false;
  const v = m[2].split(',').map(Number);
  // The entries that turn, slant or tilt: b and c of a matrix; of a 3d one
  // every entry off the diagonal but the translation.
  const turning = m[1] ? [1, 2, 3, 4, 6, 7, 8, 9] : [1, 2];
  if (v.length !== (m[1] ? 16 : 6) || v.some((x) => !Number.isFinite(x))) return false;
  return turning.every((i) => Math.abs(v[i]) < 1e-6);
}

/**
 * Whether the picture, or an element it is drawn inside, is turned,
 * slanted or tilted (a rotation or skew, in any property) or set along a
 * path: its box in the view then says nothing of how thin it is drawn (a
 * strip of 3 pixels turned by 45 degrees has a box of 400 by 400).
 */
function turned(win: Window, img: Element): boolean {
  for (let e: Element | null = img; e; e = e.parentElement) {
    const style = win.getComputedStyle(e);
    if (!upright(style.transform || style.getPropertyValue('-webkit-transform'))) return true;
    for (const name of ['rotate', 'offset-path']) {
      const value = style.getPropertyValue(name).trim();
      if (value !== '' && value !== 'none') return true;
    }
  }
  return false;
}

/**
 * Points of the picture's drawn box, a grid of 5 by 5: whether the picture
 * is the topmost element at any of them. (The engine lists every element
 * under a point, covered ones too; only the first is seen.)
 */
function anyPartSeen(doc: Document, win: Window, img: Element): boolean {
  // Scrolled to the picture, so that its points lie in the frame's view when
  // it is on the page at all; a box left of or above the page stays out.
  // From the top, whatever the picture before was scrolled to.
  win.scrollTo(0, 0);
  doc.body.scrollTo(0, 0);
  const start = pictureArea(win, img);
  win.scrollTo(start.left + win.scrollX, start.top + win.scrollY);
  // The reading pane's body scrolls of its own (wide mail in a narrow pane
  // scrolls sideways): the reader reaches what lies beyond the view in it.
  if (['auto', 'scroll'].includes(win.getComputedStyle(doc.body).overflowX)) {
    const at = pictureArea(win, img);
    doc.body.scrollLeft += at.left;
    doc.body.scrollTop += at.top;
  }
  const r = pictureArea(win, img);
  for (let i = 0; i < 5; i++) {
    for (let j = 0; j < 5; j++) {
      const x = r.left + (r.width * (i + 0.5)) / 5;
      const y = r.top + (r.height * (j + 0.5)) / 5;
      if (x < 0 || y < 0 || x >= win.innerWidth || y >= win.innerHeight) continue;
      if (doc.elementFromPoint(x, y) === img) return true;
    }
  }
  return false;
}

/** A rectangle in the frame's view. */
interface Area {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where the picture itself can be seen: its content box, the element's box
 * less its borders and padding (a 60 by 60 box with a border of 30 pixels
 * draws the picture nowhere, and the border answers the hit test as the
 * picture would), and inside its own outline when that is drawn inwards,
 * over the picture. In the frame's view, transformed and zoomed as the box
 * is: each side keeps its share of the box as laid out.
 */
function pictureArea(win: Window, img: Element): Area {
  const r = img.getBoundingClientRect();
  const style = win.getComputedStyle(img);
  const px = (name: string) => Math.max(Number.parseFloat(style.getPropertyValue(name)) || 0, 0);
  const edges = (start: string, end: string) =>
    [px(`border-${start}-width`) + px(`padding-${start}`), px(`border-${end}-width`) + px(`padding-${end}`)];
  // An outline with a negative offset lies inside the box, on the picture;
  // the part of the picture outside it counts as covered too.
  const outlined = style.getPropertyValue('outline-style').trim() !== 'none' && px('outline-width') > 0;
  const inward = outlined ? Math.max(-(Number.parseFloat(style.getPropertyValue('outline-offset')) || 0), 0) : 0;
  // The used size, which the engines give with the borders and padding for
  // a box sized by its border box, and without them otherwise.
  const borderBox = style.boxSizing === 'border-box';
  const axis = (size: string, [before, after]: number[], drawn: number, at: number) => {
    const given = Number.parseFloat(style.getPropertyValue(size));
    const whole = borderBox ? given : given + before + after;
    if (!Number.isFinite(whole) || whole <= 0) return { at, size: 0 };
    const start = Math.max(before, inward);
    const seen = Math.max(whole - start - Math.max(after, inward), 0);
    return { at: at + (drawn * start) / whole, size: (drawn * seen) / whole };
  };
  const x = axis('width', edges('left', 'right'), r.width, r.left);
  const y = axis('height', edges('top', 'bottom'), r.height, r.top);
  return { left: x.at, top: y.at, width: x.size, height: y.size };
}

function measure(doc: Document, win: Window, img: Element): PictureBox {
  const r = pictureArea(win, img);
  const box = { width: r.width, height: r.height };
  const seen = img.getClientRects().length > 0
    && win.getComputedStyle(img).visibility === 'visible'
    && drawnOpacity(win, img) >= SEEN_OPACITY
    && !masked(win, img)
    && !repainted(win, img)
    && !moved(win, img)
    && !turned(win, img)
    && anyPartSeen(doc, win, img);
  return { ...box, seen };
}

/**
 * Lays the HTML out as the reader saw it, in frames of this page that run
 * nothing and load nothing (sandboxed, their policy allowing inline pictures
 * and styles only), out of sight, and measures the marked pictures: first in
 * a bare frame, for the size the mail gives each picture by itself; then,
 * when a message showed in the reading pane (`pane`, read by `readingFrame`
 * when the reply was begun), in a frame of the pane's size and styles with
 * each picture standing in at that size.
 */
export function layOutAsIn(pane: LayoutFrame | null): LayOut {
  return async (html, count) => {
    const own = await layOutIn(BARE, html, count);
    return pane ? layOutIn(pane, html, count, own.map(standInOfSize)) : own;
  };
}

/** Lays the HTML out in a hidden frame of that kind, each marked picture from `sources` when given, and measures them. */
async function layOutIn(kind: LayoutFrame, html: string, count: number, sources?: string[]): Promise<PictureBox[]> {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.setAttribute('aria-hidden', 'true');
  frame.name = 'quote-layout';
  frame.tabIndex = -1;
  frame.style.cssText = `position:fixed;left:${-4 * Math.max(kind.width, FRAME_WIDTH)}px;top:0;width:${kind.width}px;`
    + `height:${kind.height}px;border:0;opacity:0;pointer-events:none`;
  let loaded = false;
  frame.addEventListener('load', () => { loaded = true; }, { once: true });
  // The frame itself takes no pointer events; every element of the quote
  // does (made sure of once it is parsed).
  frame.srcdoc = `<!doctype html><html><head><meta charset="utf-8">${kind.head}</head><body>${html}</body></html>`;
  document.body.appendChild(frame);
  try {
    await until(() => loaded && frame.contentDocument?.readyState === 'complete', 'the quote\'s layout');
    const doc = frame.contentDocument!;
    const win = frame.contentWindow!;
    // A block that the hit test passes through still covers what lies under
    // it: so every element is found at its points, whatever the mail's own
    // styles (an inline !important among them) and attributes say.
    for (const e of Array.from(doc.querySelectorAll('*'))) {
      e.removeAttribute('inert');
      (e as Partial<ElementCSSInlineStyle>).style?.setProperty('pointer-events', 'auto', 'important');
    }
    const marked: Element[] = [];
    for (const img of Array.from(doc.querySelectorAll(`img[${MARK}]`))) marked[Number(img.getAttribute(MARK))] = img;
    if (marked.length !== count || marked.some((img) => !img)) throw new Error('The quote\'s pictures were not all laid out.');
    if (sources) marked.forEach((img, i) => img.setAttribute('src', sources[i]));
    await until(() => marked.every((img) => (img as HTMLImageElement).complete), 'the quote\'s stand-in pictures');
    return marked.map((img) => measure(doc, win, img));
  } finally {
    frame.remove();
  }
}
