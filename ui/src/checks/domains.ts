// Domain names as the sender checks and the display scrub read them: the
// registrable domain from the public-suffix list (private suffixes included),
// its name, country suffixes and hosts that mix alphabets.
import { parse } from 'tldts';
import { decode } from 'punycode/punycode.es6.js';

const PSL = { allowPrivateDomains: true } as const;

/**
 * A host in the one form hosts are compared in: lower case, without the
 * final dots of the fully qualified spelling ("www.example.com." names the
 * same host as "www.example.com"). Give it the URL reader's host, as the
 * engine and the core read it (IDN labels in Punycode, IPv4 in dotted form).
 */
export const canonicalHost = (host: string) => host.toLowerCase().replace(/\.+$/, '');
const clean = canonicalHost;

export { domainOfAddress } from './address';

/** The public suffix and one label more; the host itself for a bare suffix or an IP address. */
export function registrableDomain(host: string): string {
  const h = clean(host);
  return parse(h, PSL).domain ?? h;
}

/** The registrable domain without its public suffix ("example" for mail.example.co.uk). */
export function domainName(host: string): string {
  const h = clean(host);
  const p = parse(h, PSL);
  return p.domainWithoutSuffix ?? (p.domain ? p.domain : h);
}

const COUNTRY = /^(?:(?:co|com|org|net|ac|gov)\.)?[a-z]{2}$/;

/** Whether the host's public suffix is a country's: two letters, maybe after co., com., org., net., ac. or gov. */
export function hasCountrySuffix(host: string): boolean {
  const p = parse(clean(host), PSL);
  return !!p.isIcann && !!p.publicSuffix && COUNTRY.test(p.publicSuffix);
}

/** Each "xn--" label decoded as Punycode (RFC 3492); a label that fails to decode stays as it is. */
export function decodeHost(host: string): string {
  return host
    .split('.')
    .map((label) => {
      if (!/^xn--/i.test(label)) return label;
      try {
        return decode(label.slice(4));
      } catch {
        return label;
      }
    })
    .join('.');
}

const GREEK_OR_CYRILLIC = /[\u0370-\u03FF\u0400-\u052F]/;

/** A host whose last label is plain ASCII letters while another label holds Greek or Cyrillic letters. */
export function isMixedScript(host: string): boolean {
  const labels = decodeHost(clean(host)).split('.');
  const last = labels[labels.length - 1];
  if (!/^[A-Za-z]+$/.test(last)) return false;
  return labels.slice(0, -1).some((l) => GREEK_OR_CYRILLIC.test(l));
}
