// The addresses a link may lead to: web pages and mail links.
const FOLLOWABLE = /^(?:https?|mailto):/i;

/** Whether a link to the address may be followed: http, https or mailto. */
export function isFollowable(address: string): boolean {
  return FOLLOWABLE.test(address);
}

/** What a link of a mail's frame asks to open, from the text after "#" of its link page address, or null (a malformed address opens nothing). */
export function linkFromHash(hash: string): string | null {
  let address: string;
  try {
    address = decodeURIComponent(hash.replace(/^#/, ''));
  } catch {
    return null;
  }
  return isFollowable(address) ? address : null;
}

// One label of a host name: letters, digits, hyphens and underscores, holding
// a letter or digit and neither beginning nor ending with a hyphen.
const LABEL = /^(?=.*[a-z0-9])[a-z0-9_](?:[a-z0-9_-]*[a-z0-9_])?$/i;

/**
 * Whether a host name, as the URL reader writes it (IDN labels in Punycode,
 * IPv4 addresses in dotted form), names a host: an IP address, or labels
 * none of which is empty, with at most a final dot for the root. "." and
 * "-" name none.
 */
export function isRealHost(host: string): boolean {
  if (/^\[[0-9a-f:.]+\]$/i.test(host)) return true;
  const labels = (host.endsWith('.') ? host.slice(0, -1) : host).split('.');
  return labels.every((l) => LABEL.test(l));
}

/** A web address (http or https) as the engine reads it, when its host is real; else null. */
export function webAddress(text: string): URL | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return (url.protocol === 'http:' || url.protocol === 'https:') && isRealHost(url.hostname) ? url : null;
}

/** Whether the domain of a mail address (what follows its "@") names a real host. */
export function isMailDomain(domain: string): boolean {
  // Nothing that would end the host part of an address and start another.
  if (domain === '' || /[/?#\\@:[\]\s]/.test(domain)) return false;
  try {
    return isRealHost(new URL(`http://${domain}/`).hostname);
  } catch {
    return false;
  }
}
