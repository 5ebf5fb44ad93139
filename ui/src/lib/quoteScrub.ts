// Tracker removal for the HTML quoted in a reply: tracking pixels are dropped
// and tracking parameters taken off links and pictures, whatever the reader's
// own setting, so a reply never carries them on. Works on a detached document,
// so nothing in the quoted mail loads while it is cleaned.

const TRACKING_PARAM = /^(utm_.*|fbclid|gclid|dclid|gbraid|wbraid|msclkid|yclid|igshid|mc_cid|mc_eid|_hsenc|_hsmi|__hssc|__hstc|__hsfp|hsctatracking|mkt_tok|oly_anon_id|oly_enc_id|vero_id|vero_conv|_openstat|trk|trkcampaign|ck_subscriber_id|s_cid|sc_cid|rb_clickid|wickedid|spm|ref_src|mailing|ml_subscriber|ml_subscriber_hash|elqtrackid|elqtrack)$/i;

const TINY = 2;

function px(v: string | null): number | null {
  if (v == null) return null;
  const m = /^\s*(\d+(?:\.\d+)?)\s*(px)?\s*$/i.exec(v);
  return m ? Number(m[1]) : null;
}

function styleValue(style: string, name: string): string | null {
  const m = new RegExp(`(?:^|;)\\s*${name}\\s*:\\s*([^;]+)`, 'i').exec(style);
  return m ? m[1].trim() : null;
}

export function isTrackingImage(img: Element): boolean {
  const style = img.getAttribute('style') ?? '';
  const w = px(img.getAttribute('width')) ?? px(styleValue(style, 'width'));
  const h = px(img.getAttribute('height')) ?? px(styleValue(style, 'height'));
  if ((w != null && w <= TINY) || (h != null && h <= TINY)) return true;
  if (/^none$/i.test(styleValue(style, 'display') ?? '')) return true;
  if (/^hidden$/i.test(styleValue(style, 'visibility') ?? '')) return true;
  return false;
}

/** The address without its tracking parameters; anything that is not http(s) is kept as it is. */
export function withoutTracking(address: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return address;
  const names = [...url.searchParams.keys()].filter((k) => TRACKING_PARAM.test(k));
  if (names.length === 0) return address;
  for (const k of names) url.searchParams.delete(k);
  return url.toString();
}

export function scrubQuoteHtml(html: string): string {
  if (typeof DOMParser === 'undefined') return html;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const img of [...doc.querySelectorAll('img')]) {
    if (isTrackingImage(img)) {
      img.remove();
      continue;
    }
    const src = img.getAttribute('src');
    if (src) img.setAttribute('src', withoutTracking(src));
  }
  for (const a of doc.querySelectorAll('a[href]')) {
    a.setAttribute('href', withoutTracking(a.getAttribute('href')!));
  }
  return doc.body.innerHTML;
}
