// The display scrub: a second pass over the core's cleaned HTML before it is
// shown. It removes tracking images and the tracking parameters of links,
// gives every link its real address as tooltip, and marks links whose text
// names another site or whose host mixes alphabets.
//
// Mail is parsed only with DOMParser: the document it makes is inert, so no
// image of the mail starts loading before the scrub and the frame's policy
// apply.
import { canonicalHost, isMixedScript, decodeHost, registrableDomain } from '../checks/domains';
import type { LinkFindings } from '../checks/warnings';
import { remotePictureAddress } from '../lib/pictureSource';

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

// Matched against the address's canonical path alone (canonicalPath below):
// before the path, the "//" of the host would read as a path's slash, and a
// host whose first label is "trk" or "pixel" would count as a tracker.
const TRACKING_PATH = /\/(?:open|track|tracking|pixel|beacon|wf\/open|o\.gif|t\.gif|trk|e\/o)(?:[/.]|$)/i;

// Tracking addresses of widely used services, matched against "//", the
// address's host in its canonical form (so the fully qualified
// "www.google-analytics.com." and any letter case are the same host) and its
// canonical path. A host matches itself and its subdomains.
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

const UNRESERVED = /^[A-Za-z0-9._~-]$/;

/**
 * An address's path (as the URL gives it: "." and ".." segments already
 * resolved, backslashes already slashes) in the form servers commonly read:
 * escapes of unreserved characters decoded ("/%74r" is "/tr"), the hex digits
 * of every other escape in capitals, empty segments dropped ("//tr" is
 * "/tr") and any dot segment that decoding brings out resolved. The path's
 * letter case is kept. Escapes are decoded once: "/%2574r" is "/%2574r".
 */
export function canonicalPath(path: string): string {
  const decoded = path.replace(/%([0-9A-Fa-f]{2})/g, (_, hex: string) => {
    const c = String.fromCharCode(Number.parseInt(hex, 16));
    return UNRESERVED.test(c) ? c : `%${hex.toUpperCase()}`;
  });
  const kept: string[] = [];
  const segments = decoded.split('/');
  for (const segment of segments) {
    if (segment === '..') kept.pop();
    else if (segment !== '' && segment !== '.') kept.push(segment);
  }
  const last = segments[segments.length - 1];
  const folder = kept.length > 0 && (last === '' || last === '.' || last === '..');
  return `/${kept.join('/')}${folder ? '/' : ''}`;
}

/**
 * Whether a picture's address is a tracker's. Its path is read in its
 * canonical form, as its host is: a server fetches "/%74r" and "//tr" as
 * "/tr", so the list's paths must match them too.
 */
export function isTrackerAddress(url: URL): boolean {
  const path = canonicalPath(url.pathname);
  if (TRACKING_PATH.test(path)) return true;
  const rest = `//${canonicalHost(url.hostname)}${path}`;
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
  const url = remotePictureAddress(img.getAttribute('src'));
  if (!url) return false;
  return isInvisible(img) || isTrackerAddress(url);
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

/** A kept remote picture's address as the engine reads it, without tracking parameters. */
function withoutPictureTracking(img: Element): void {
  const url = remotePictureAddress(img.getAttribute('src'));
  if (url) img.setAttribute('src', withoutTracking(url) ?? url.href);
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
   * removal, the remote pictures kept are written as the engine reads their
   * address, without tracking parameters. Which of them a reader would see is
   * judged afterwards, by laying the quote out (quotePictures.ts).
   */
  forQuote?: boolean;
}

/** Scrubs a parsed document in place and answers what it removed and found. */
export function scrubDocument(doc: Document, removeTrackers: boolean, options: ScrubOptions = {}): LinkCounts {
  let pixels = 0;
  let links = 0;
  const mismatches: ScrubResult['mismatches'] = [];
  const lookAlikes: string[] = [];

  if (removeTrackers) {
    for (const img of Array.from(doc.querySelectorAll('img'))) {
      if (isTrackingImage(img)) {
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
    const host = canonicalHost(url.hostname);
    const shown = shownHost(a.textContent ?? '');
    if (shown && registrableDomain(asciiHost(shown)) !== registrableDomain(host)) {
      marked = true;
      if (!mismatches.some((m) => m.shown === shown)) mismatches.push({ shown, goes: host });
    }
    if (isMixedScript(host)) {
      marked = true;
      const decoded = decodeHost(host);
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
