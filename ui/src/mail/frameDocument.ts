// The document the mail frame shows: the scrubbed message with links that
// lead back through the link page, a content security policy that lets it
// load only the app's font and inline images (and remote HTTPS images once
// the user allows them), and the message drawn dark on white.
import interLatin from '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url';
import nunitoLatin from '@fontsource-variable/nunito/files/nunito-latin-wght-normal.woff2?url';
import { bodyWeight, fontChoice, fontStack, textSize } from '../frame/theme';
import { scrubDocument, type LinkCounts } from './scrub';
import { holdImageSources, LOADED_WHEN_ALLOWED } from './heldImages';
import { pictureSourceOf } from '../lib/pictureSource';
import { confirmed, trustedServer } from '../checks/auth';
import type { Account, MessageDetail } from '../api/types';
import { isFollowable } from '../lib/links';

export { linkFromHash } from '../lib/links';

export const LINK_PAGE = '/link.html';

export interface PreparedBody {
  /**
   * The body, every link rewritten or disabled and the pictures' sources
   * held back (`holdImageSources`), in an inert parsed document; the frame
   * copies its nodes.
   */
  content: HTMLElement;
  /** The message holds an image whose source is an https: address. */
  remoteImages: boolean;
}

/**
 * Rewrites links to lead to the link page with the real address after "#";
 * other links lose their address. Answers whether the message holds an
 * image from an HTTPS address.
 */
export function rewriteLinks(doc: Document, base: string): boolean {
  const linkPage = new URL(LINK_PAGE, base).href;
  for (const a of Array.from(doc.querySelectorAll('a'))) {
    a.removeAttribute('target');
    const href = a.getAttribute('href');
    if (href == null) continue;
    if (isFollowable(href)) {
      a.setAttribute('data-href', href);
      if (!a.hasAttribute('title')) a.setAttribute('title', href);
      a.setAttribute('href', `${linkPage}#${encodeURIComponent(href)}`);
    } else {
      a.removeAttribute('href');
    }
  }
  return Array.from(doc.querySelectorAll('img')).some((i) => pictureSourceOf(i).scheme === LOADED_WHEN_ALLOWED);
}

/** On a block written vertically in horizontal text: its lines take the length the frame document's style gives. */
export const VERTICAL = 'data-vertical';
/**
 * The viewport height that mail is laid out against where its layout would
 * otherwise follow the frame's own height: the program's window as it first
 * opens, as the core reads viewport units.
 */
export const MAIL_VIEWPORT_HEIGHT = 760;

const SETS_WRITING_MODE = '[style*="writing-mode" i]';

// A writing mode the engines know, its own or an older spelling, in a style attribute.
const WRITING_MODE = /(?:^|;)\s*(?:-webkit-)?writing-mode\s*:\s*(vertical-rl|vertical-lr|sideways-rl|sideways-lr|horizontal-tb|tb-rl|tb|lr-tb|rl-tb|lr|rl)\s*(?:!\s*important\s*)?(?=;|$)/gi;

/** The writing mode an element's own style sets, lower case (the last one the engine knows); "" when it sets none. */
function ownWritingMode(e: Element): string {
  const modes = Array.from((e.getAttribute('style') ?? '').matchAll(WRITING_MODE), (m) => m[1].toLowerCase());
  return modes.at(-1) ?? '';
}

const isVertical = (mode: string) => /^(?:vertical|sideways|tb)/.test(mode);

/**
 * Marks the blocks written vertically inside horizontal text (Japanese,
 * Chinese, Mongolian mail). Such a block lays its lines out against the
 * viewport's height, which in the frame is the frame's own, while the frame
 * follows the mail's height: unmarked, the mail grew with every fit, and
 * how tall it was depended on when it was first laid out.
 */
export function markVerticalBlocks(doc: Document): void {
  for (const e of Array.from(doc.body.querySelectorAll(SETS_WRITING_MODE))) {
    if (!isVertical(ownWritingMode(e))) continue;
    const outer = e.parentElement?.closest(SETS_WRITING_MODE);
    if (!outer || !isVertical(ownWritingMode(outer))) e.setAttribute(VERTICAL, '');
  }
}

/** Makes a parsed message ready for the frame: its links rewritten, its pictures' sources held back. */
function frameBody(doc: Document, base: string): PreparedBody {
  const remoteImages = rewriteLinks(doc, base);
  holdImageSources(doc);
  markVerticalBlocks(doc);
  return { content: doc.body, remoteImages };
}

export function prepareBody(html: string, base: string): PreparedBody {
  return frameBody(new DOMParser().parseFromString(html, 'text/html'), base);
}

export interface FrameBody extends LinkCounts {
  body: PreparedBody;
}

/**
 * The display scrub and the frame's link rewriting in one pass over one
 * parsed document, as the reading pane needs them (the document is kept,
 * not written out as HTML).
 */
export function scrubForFrame(html: string, removeTrackers: boolean, base: string): FrameBody {
  const started = performance.now();
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const found = scrubDocument(doc, removeTrackers);
  const result = { ...found, body: frameBody(doc, base) };
  // Read by the page's benchmark.
  performance.measure('scrub', { start: started, detail: html.length });
  return result;
}

/** The senders whose remote images load at once: a JSON array of texts, anything else is empty. */
export function imageSenders(setting: string | undefined): string[] {
  try {
    const v: unknown = JSON.parse(setting ?? '');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export const senderKey = (address: string) => address.trim().toLowerCase();

export function alwaysAllowed(setting: string | undefined, address: string, confirmed: boolean): boolean {
  const key = senderKey(address);
  return confirmed && key !== '' && imageSenders(setting).includes(key);
}

/**
 * Whether the message's remote pictures load as soon as it opens: its
 * sender is confirmed by the account's trusted server and listed in
 * `image_senders`.
 */
export function picturesShownAtOnce(
  m: Pick<MessageDetail, 'fromAddress' | 'auth' | 'accountId'>, imageSendersSetting: string | undefined, accounts: Account[],
): boolean {
  return alwaysAllowed(imageSendersSetting, m.fromAddress, confirmed(m.auth, trustedServer(accounts, m.accountId)));
}

export interface FrameLook {
  font: string | undefined;
  textSize: string | undefined;
  systemFont: { family: string; light: boolean };
  dark: boolean;
}

export function frameDocument(body: string, remoteAllowed: boolean, look: FrameLook, base: string): string {
  const fontFile = new URL(fontChoice(look.font) === 'nunito' ? nunitoLatin : interLatin, base).href;
  const origin = new URL(fontFile).origin;
  const stack = fontChoice(look.font) === 'system'
    ? fontStack('system', look.systemFont.family)
    : '"Quillmere Sans", system-ui, sans-serif';
  const weight = bodyWeight(look.font, look.systemFont.light);
  const images = remoteAllowed ? 'data: cid: https:' : 'data: cid:';
  const space = look.dark ? '12px 14px' : '2px 0';
  return '<!doctype html><html><head><meta charset="utf-8">\n'
    + `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${images}; style-src 'unsafe-inline'; font-src ${origin}">`
    + '<style>/* The app\'s own font, so mail text matches the rest of the window. It is the only thing the frame may load. */\n'
    + `@font-face{font-family:"Quillmere Sans";src:url("${fontFile}") format("woff2");font-weight:200 1000;}\n`
    + 'html,body{margin:0;padding:0;}\n'
    // The frame is as tall as the mail, so only the body scrolls, and only
    // sideways: content wider than the frame (a 600-pixel newsletter beside
    // a narrow pane) can be reached; narrower mail has nothing to scroll.
    // Mail that never settles at one height (it grows with the frame) is
    // left taller than the frame: then the document scrolls.
    + 'html{overflow:hidden;}\n'
    + 'html[data-scrolls]{overflow-y:auto;}\n'
    + `body{font:${weight} ${textSize(look.textSize)}px/1.6 ${stack};color:#1f2328;background:#fff;padding:${space};overflow-wrap:anywhere;overflow-x:auto;}\n`
    + 'body[data-wide]{padding-bottom:24px;}\n'
    // Lines written vertically are as long as the text needs, up to the
    // height of the viewport the mail is read against, not the frame's.
    + `[${VERTICAL}]{height:max-content;min-height:min-content;max-height:${MAIL_VIEWPORT_HEIGHT}px;}\n`
    + 'img{max-width:100%;height:auto;}\n'
    + 'a{color:#1a64b0;}\n'
    // A link the frame cannot follow reads as the text around it.
    + 'a:not([href]){color:inherit!important;text-decoration:none!important;}\n'
    + 'blockquote{margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea;color:#5f6772;}\n'
    + `</style></head><body>${body}</body></html>`;
}

