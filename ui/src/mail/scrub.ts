// The display scrub: a second pass over the core's cleaned HTML before it is
// shown. It removes tracking images and the tracking parameters of links,
// gives every link its real address as tooltip, and marks links whose text
// names another site or whose host mixes alphabets.
//
// Mail is parsed only with DOMParser: the document it makes is inert, so no
// image of the mail starts loading before the scrub and the frame's policy
// apply.
import { isMixedScript, decodeHost, registrableDomain } from '../checks/domains';
import type { LinkFindings } from '../checks/warnings';
import { pictureSourceOf } from '../lib/pictureSource';

export interface ScrubResult extends LinkFindings {
  html: string;
  pixels: number;
  links: number;
}

const TRACKING_PARAM = new RegExp(
  '^(?:utm_\\w+|fbclid|gclid|gclsrc|dclid|gbraid|wbraid|msclkid|mc_cid|mc_eid|_hsenc|_hsmi|__hs\\w+'
    + '|hsctatracking|igshid|mkt_tok|oly_enc_id|oly_anon_id|vero_id|vero_conv|yclid|twclid|ttclid'
    + '|li_fat_id|s_cid|_openstat|mkwid|pk_\\w+|piwik_\\w+|ml_subscriber(?:_hash)?|wickedid'
    + '|ck_subscriber_id|_ga|_gl|trk\\w*)$',
  'i',
);

export function isTrackingParam(name: string): boolean {
  return TRACKING_PARAM.test(name);
}

const TRACKING_PATH = /\/(?:open|track|tracking|pixel|beacon|wf\/open|o\.gif|t\.gif|trk|e\/o)(?:[/.?]|$)/i;

// Tracking addresses of widely used services, matched against the address
// after its scheme. A host matches itself and its subdomains.
const host = (h: string, path = '') => `^//(?:[^/?#]*\\.)?${h.replace(/\./g, '\\.')}${path}(?:[:/?#]|$)`;
const TRACKER_HOSTS: RegExp[] = [
  host('google-analytics.com'), // analytics: Google Analytics' collection endpoint
  host('doubleclick.net'), // advertising: Google's ad and conversion pixels
  host('facebook.com', '/tr'), // advertising: Meta's pixel
  host('bat.bing.com'), // advertising: Microsoft Advertising's event tag
  host('list-manage.com', '/track'), // newsletter: Mailchimp's open tracking
  host('mandrillapp.com', '/track'), // transactional: Mailchimp Transactional (Mandrill)
  host('ct.sendgrid.net'), // transactional: SendGrid's tracking host
  host('awstrack.me'), // transactional: Amazon SES open and click tracking
  host('rs6.net'), // newsletter: Constant Contact's tracking host
  host('pi.pardot.com'), // marketing automation: Salesforce Pardot
  host('exct.net'), // marketing automation: Salesforce Marketing Cloud (ExactTarget)
  /^\/\/[^/?#]*\.klclick\d*\.com(?:[:/?#]|$)/, // marketing automation: Klaviyo's trk.klclick*.com
  /^\/\/[^/?#]*\.sidekickopen\d*\.com(?:[:/?#]|$)/, // sales mail: HubSpot's open tracking
  host('emltrk.com'), // analytics: Litmus' email analytics
].map((r) => (typeof r === 'string' ? new RegExp(r, 'i') : new RegExp(r.source, 'i')));

export function isTrackerAddress(src: string): boolean {
  if (TRACKING_PATH.test(src)) return true;
  const rest = src.replace(/^[a-z]+:/i, '');
  return TRACKER_HOSTS.some((r) => r.test(rest));
}

const TINY = /^\s*[012](?:px)?\s*$/i;
const HIDING_STYLE = /(?:^|;)\s*(?:display\s*:\s*none|visibility\s*:\s*hidden|opacity\s*:\s*0(?:\.0*)?\s*(?:;|$)|(?:max-)?(?:width|height)\s*:\s*[01](?:px)?\s*(?:!important)?\s*(?:;|$))/i;

export function isInvisible(img: Element): boolean {
  const w = img.getAttribute('width');
  const h = img.getAttribute('height');
  if ((w != null && TINY.test(w)) || (h != null && TINY.test(h))) return true;
  return HIDING_STYLE.test(img.getAttribute('style') ?? '');
}

export function isTrackingImage(img: Element): boolean {
  const { address, remote } = pictureSourceOf(img);
  return remote && (isInvisible(img) || isTrackerAddress(address));
}

function formDecode(s: string): string {
  try {
    return decodeURIComponent(s.replace(/\+/g, ' '));
  } catch {
    return s;
  }
}

/** The address without its tracking parameters, or null when it had none. */
export function withoutTracking(url: URL): string | null {
  if (!url.search) return null;
  const pieces = url.search.slice(1).split('&');
  const kept = pieces.filter((p) => !isTrackingParam(formDecode(p.split('=')[0])));
  if (kept.length === pieces.length) return null;
  const out = new URL(url.href);
  out.search = kept.join('&');
  return out.href;
}

function withoutPictureTracking(img: Element): void {
  const { address, scheme } = pictureSourceOf(img);
  if (scheme !== 'http' && scheme !== 'https') return;
  let clean: string | null;
  try {
    clean = withoutTracking(new URL(address));
  } catch {
    return;
  }
  if (clean != null) img.setAttribute('src', clean);
}

const SHOWN_ADDRESS = /^(?:https?:\/\/)?((?:[\p{L}\p{N}-]+\.)+\p{L}{2,})(?:[/?#]\S*)?$/iu;

/** The host a link's text shows when the text reads like an address, else null. */
export function shownHost(text: string): string | null {
  const m = SHOWN_ADDRESS.exec(text.trim());
  return m ? m[1].toLowerCase() : null;
}

function asciiHost(h: string): string {
  try {
    return new URL(`http://${h}/`).hostname;
  } catch {
    return h;
  }
}

const WARNING_MARK = ';text-decoration:none;border-bottom:2px solid #e0a23a';

export type LinkCounts = Omit<ScrubResult, 'html'>;

export interface ScrubOptions {
  /**
   * A reply's quote goes to every recipient of the reply: with tracker
   * removal it also drops remote pictures too small to see in any unit or
   * inside a hidden element, and takes tracking parameters off the pictures
   * kept.
   */
  forQuote?: boolean;
}

// Sizes of the units mail uses, in CSS pixels (CSS Values 4: 1in = 96px;
// em and rem at the default 16px font, ex and ch at half of it).
const UNIT_PX: Record<string, number> = {
  '': 1, px: 1, pt: 96 / 72, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6,
  em: 16, rem: 16, ex: 8, ch: 8,
};
/** A side shorter than this many pixels shows nothing a reader would miss. */
const TINY_PX = 5;
const LENGTH = /^\s*\+?(\d*\.?\d+)\s*([a-z]*)\s*(?:!\s*important)?\s*$/i;

/** Whether a width or height (an attribute, or a declaration's value) is under TINY_PX; percentages and unknown units are not. */
function isTinyLength(value: string): boolean {
  const m = LENGTH.exec(value);
  const unit = m ? UNIT_PX[m[2].toLowerCase()] : undefined;
  return unit !== undefined && Number(m![1]) * unit < TINY_PX;
}

/** The declarations of a style attribute, names in lower case; later ones win. */
function declarations(style: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const d of style.split(';')) {
    const colon = d.indexOf(':');
    if (colon > 0) out.set(d.slice(0, colon).trim().toLowerCase(), d.slice(colon + 1).trim());
  }
  return out;
}

/** Whether the element draws itself (and what it holds) unseen: hidden, transparent, or a box too small to see. */
function drawsUnseen(e: Element): boolean {
  if (e.hasAttribute('hidden')) return true;
  for (const name of ['width', 'height']) {
    const v = e.getAttribute(name);
    if (v != null && isTinyLength(v)) return true;
  }
  const style = declarations(e.getAttribute('style') ?? '');
  const value = (name: string) => (style.get(name) ?? '').replace(/!\s*important\s*$/i, '').trim().toLowerCase();
  if (value('display') === 'none' || value('visibility') === 'hidden') return true;
  const opacity = value('opacity');
  if (opacity !== '' && Number.parseFloat(opacity) < 0.05) return true;
  return ['width', 'height', 'max-width', 'max-height'].some((n) => style.has(n) && isTinyLength(style.get(n)!));
}

/** For a quote: a remote picture unseen itself or inside an element drawn unseen. */
function isUnseenPicture(img: Element): boolean {
  if (!pictureSourceOf(img).remote) return false;
  for (let e: Element | null = img; e && e.localName !== 'body'; e = e.parentElement) {
    if (drawsUnseen(e)) return true;
  }
  return false;
}

/** Scrubs a parsed document in place and answers what it removed and found. */
export function scrubDocument(doc: Document, removeTrackers: boolean, options: ScrubOptions = {}): LinkCounts {
  let pixels = 0;
  let links = 0;
  const mismatches: ScrubResult['mismatches'] = [];
  const lookAlikes: string[] = [];

  if (removeTrackers) {
    for (const img of Array.from(doc.querySelectorAll('img'))) {
      if (isTrackingImage(img) || (options.forQuote && isUnseenPicture(img))) {
        img.remove();
        pixels++;
      } else if (options.forQuote) {
        withoutPictureTracking(img);
      }
    }
  }

  for (const a of Array.from(doc.querySelectorAll('a[href]'))) {
    let url: URL;
    try {
      url = new URL(a.getAttribute('href')!);
    } catch {
      continue;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') continue;
    if (removeTrackers) {
      const clean = withoutTracking(url);
      if (clean != null) {
        a.setAttribute('href', clean);
        url = new URL(clean);
        links++;
      }
    }
    a.setAttribute('title', url.href);

    let marked = false;
    const shown = shownHost(a.textContent ?? '');
    if (shown && registrableDomain(asciiHost(shown)) !== registrableDomain(url.hostname)) {
      marked = true;
      if (!mismatches.some((m) => m.shown === shown)) mismatches.push({ shown, goes: url.hostname });
    }
    if (isMixedScript(url.hostname)) {
      marked = true;
      const decoded = decodeHost(url.hostname);
      if (!lookAlikes.includes(decoded)) lookAlikes.push(decoded);
    }
    if (marked) a.setAttribute('style', (a.getAttribute('style') ?? '') + WARNING_MARK);
  }
  return { pixels, links, mismatches, lookAlikes };
}

export function scrub(html: string, removeTrackers = true, options: ScrubOptions = {}): ScrubResult {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const found = scrubDocument(doc, removeTrackers, options);
  return { html: doc.body.innerHTML, ...found };
}
