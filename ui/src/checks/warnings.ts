// The two warnings a list row shows its sign for: the receiving server's
// sender check failed, or the sender's name and address do not go together.
// Everything runs on data the row already has.
import { parse as parseHost } from 'tldts';
import { decode as decodePunycode } from 'punycode/punycode.es6.js';

// ---- Sender check (the `auth` text: "id=<server>;spf=pass;dkim=pass;dmarc=pass")

/** The check's results by method; null unless it was made by the account's trusted receiving server. */
export function senderCheck(auth: string, trustedId: string): Map<string, string> | null {
  if (!auth || !trustedId) return null;
  const check = new Map<string, string>();
  for (const entry of auth.split(';')) {
    const parts = entry.split('=');
    // A later entry with the same key wins.
    check.set(parts[0], parts[1] ?? '');
  }
  return check.get('id') === trustedId ? check : null;
}

function joinNames(names: string[]): string {
  if (names.length <= 2) return names.join(' and ');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function senderCheckWarning(auth: string, trustedId: string): string | null {
  const check = senderCheck(auth, trustedId);
  if (!check) return null;
  const failed = ['dmarc', 'dkim', 'spf'].filter((k) => check.get(k) === 'fail').map((k) => k.toUpperCase());
  const warns = check.get('dmarc') === 'fail' || (!check.has('dmarc') && failed.length > 0);
  if (!warns) return null;
  return `Your mail server could not confirm who sent this (${joinNames(failed)} failed). The sender's address may be forged.`;
}

// ---- Look-alike letters

const LOOK_ALIKES: [string, string][] = [
  ['l', 'I1|\u04CF\u0406\u0399'],
  ['o', '0\u043E\u041E\u03BF\u039F'],
  ['s', '5$\u0455\u0405'],
  ['a', '@\u0430\u0410\u03B1\u0391'],
  ['b', '\u0432\u0412\u03B2\u0392'],
  ['e', '\u0435\u0451\u0415\u03B5\u0395'],
  ['k', '\u043A\u041A\u03BA\u039A'],
  ['m', '\u043C\u041C\u039C'],
  ['h', '\u043D\u041D\u04BB\u0397'],
  ['p', '\u0440\u0420\u03C1\u03A1'],
  ['c', '\u0441\u0421'],
  ['t', '\u0442\u0422\u03C4\u03A4'],
  ['y', '\u0443\u0423\u04AF\u03A5'],
  ['x', '\u0445\u0425\u03C7\u03A7'],
  ['i', '\u0456\u0457\u03B9'],
  ['j', '\u0458\u0408'],
  ['d', '\u0501'],
  ['q', '\u051B'],
  ['w', '\u051D'],
  ['g', '\u0261'],
  ['n', '\u03B7\u039D'],
  ['v', '\u03BD'],
  ['u', '\u03C5'],
  ['z', '\u0396'],
];
const FOLD = new Map<string, string>(LOOK_ALIKES.flatMap(([to, from]) => [...from].map((c) => [c, to] as [string, string])));

/** The look-alike normal form: replacement happens before lower case, so a capital I reads as "l". */
export function fold(text: string): string {
  const bare = text.normalize('NFKD').replace(/\p{M}/gu, '');
  return [...bare].map((c) => FOLD.get(c) ?? c).join('').toLowerCase().replace(/rn/g, 'm').replace(/vv/g, 'w');
}

export function nameWords(text: string): string[] {
  return text.split(/[^\p{L}\p{N}$|@]+/u).filter((w) => w.length > 0);
}

const FILLER = new Set(('support team security service services billing account accounts customer customers care ' +
  'help helpdesk desk info notification notifications news newsletter alerts alert no-reply noreply no reply ' +
  'payments payment rewards store shop online official mail email inc llc ltd corp corporation company co the ' +
  'your my from via by at of and for department dept center centre admin administrator verification verify ' +
  'update updates message messages security-team protection fraud prevention member members services-team id ' +
  'login sign-in signin secure delivery deliveries shipping express parcel parcels order orders invoice invoices')
  .split(' '));

// ---- Domains

const domainOfAddress = (address: string) => address.slice(address.lastIndexOf('@') + 1).trim().toLowerCase();
const cleanHost = (host: string) => host.toLowerCase().replace(/\.$/, '');

export function registrableDomain(host: string): string {
  const h = cleanHost(host);
  return parseHost(h, { allowPrivateDomains: true }).domain ?? h;
}

function domainName(host: string): string {
  const p = parseHost(cleanHost(host), { allowPrivateDomains: true });
  return p.domainWithoutSuffix ?? cleanHost(host);
}

function isCountrySuffix(host: string): boolean {
  const p = parseHost(cleanHost(host), { allowPrivateDomains: false });
  return !!p.isIcann && /^(?:(?:co|com|org|net|ac|gov)\.)?[a-z]{2}$/.test(p.publicSuffix ?? '');
}

function decodeLabel(label: string): string {
  if (!/^xn--/i.test(label)) return label;
  try {
    return decodePunycode(label.slice(4).toLowerCase());
  } catch {
    return label;
  }
}

/** The decoded host when its top-level label is plain ASCII and another label holds Greek or Cyrillic letters. */
export function mixedScriptHost(host: string): string | null {
  const labels = host.split('.').map(decodeLabel);
  const last = labels[labels.length - 1];
  if (!/^[A-Za-z]+$/.test(last)) return null;
  return labels.slice(0, -1).some((l) => /[\u0370-\u03FF\u0400-\u052F]/.test(l)) ? labels.join('.') : null;
}

// ---- Brands that are often imitated

export interface ImitatedBrand {
  title: string;
  domains: string[];
}

/** Brands often imitated in fraudulent mail that have no logo of their own. */
export const IMITATED_WITHOUT_LOGO: ImitatedBrand[] = [
  { title: 'Microsoft', domains: ['microsoft.com', 'microsoftonline.com', 'live.com'] },
  { title: 'Outlook', domains: ['outlook.com', 'hotmail.com'] },
  { title: 'Office 365', domains: ['office.com', 'office365.com'] },
  { title: 'OneDrive', domains: ['onedrive.com', 'onedrive.live.com'] },
  { title: 'SharePoint', domains: ['sharepoint.com'] },
  { title: 'Amazon', domains: ['amazon.com', 'amazon.co.uk', 'amazon.de', 'amazon.fr'] },
  { title: 'iCloud', domains: ['icloud.com', 'me.com'] },
  { title: 'LinkedIn', domains: ['linkedin.com'] },
  { title: 'DocuSign', domains: ['docusign.com', 'docusign.net'] },
  { title: 'WeTransfer', domains: ['wetransfer.com'] },
  { title: 'Tesco', domains: ['tesco.com'] },
  { title: 'Norton', domains: ['norton.com'] },
  { title: 'McAfee', domains: ['mcafee.com'] },
  { title: 'Swiss Post', domains: ['post.ch'] },
  { title: 'PostFinance', domains: ['postfinance.ch'] },
  { title: 'La Poste', domains: ['laposte.fr', 'laposte.net'] },
  { title: 'Crédit Agricole', domains: ['credit-agricole.fr', 'credit-agricole.com'] },
  { title: 'Royal Mail', domains: ['royalmail.com', 'royalmail.co.uk'] },
  { title: 'Barclays', domains: ['barclays.co.uk', 'barclays.com'] },
];

interface PreparedBrand {
  title: string;
  words: string[];
  domains: { domain: string; name: string; folded: string }[];
}

function prepare(brands: ImitatedBrand[]): PreparedBrand[] {
  return brands
    .filter((b) => b.title.length >= 3 && b.domains.length > 0)
    .map((b) => ({
      title: b.title,
      words: nameWords(b.title).map(fold),
      domains: b.domains.map((domain) => ({ domain, name: domainName(domain), folded: fold(domainName(domain)) })),
    }));
}

let defaultPrepared: PreparedBrand[] | null = null;
const preparedFor = (brands?: ImitatedBrand[]) =>
  brands ? prepare(brands) : (defaultPrepared ??= prepare(IMITATED_WITHOUT_LOGO));

function belongsTo(address: string, brand: PreparedBrand): boolean {
  const domain = domainOfAddress(address);
  const registrable = registrableDomain(domain);
  const name = domainName(domain);
  return brand.domains.some((d) =>
    registrable === d.domain || registrable.endsWith(`.${d.domain}`) || (name === d.name && isCountrySuffix(domain)));
}

const ADDRESS_IN_TEXT = /[a-z0-9_.+-]+@(?:[a-z0-9-]+\.)+[a-z]{2,}/i;

export function nameAddressWarning(name: string, address: string, brands?: ImitatedBrand[]): string | null {
  const domain = domainOfAddress(address);
  const registrable = registrableDomain(domain);
  if (!registrable.includes('.')) return null;

  const mixed = mixedScriptHost(domain);
  if (mixed) {
    return `The sender's address ${mixed} contains letters from another alphabet that look like ordinary ones. ` +
      'This is a common way to imitate a known address.';
  }

  const list = preparedFor(brands);
  const ownName = domainName(domain);
  const folded = fold(ownName);
  if (folded.length >= 4) {
    for (const brand of list) {
      const hit = brand.domains.find((d) => d.name !== ownName && d.folded === folded);
      if (hit) {
        return `The sender's address ${registrable} looks like ${hit.domain} but is a different address. ` +
          'This is a common way to imitate a known address.';
      }
    }
  }

  const shown = ADDRESS_IN_TEXT.exec(name)?.[0];
  if (shown && registrableDomain(domainOfAddress(shown)) !== registrable) {
    return `The sender's name shows the address ${shown}, but this message came from ${address}.`;
  }

  const words = nameWords(name);
  const foldedWords = words.map(fold);
  for (const brand of list) {
    const k = brand.words.length;
    if (k === 0 || k > words.length) continue;
    for (let at = 0; at + k <= words.length; at++) {
      if (!brand.words.every((w, i) => foldedWords[at + i] === w)) continue;
      const others = [...words.slice(0, at), ...words.slice(at + k)];
      if (!others.every((w) => FILLER.has(w.toLowerCase()))) continue;
      if (belongsTo(address, brand)) continue;
      return `The sender's name says "${brand.title}", but the address ${address} does not belong to ${brand.title}.`;
    }
  }
  return null;
}

/** The text of the warning a list row shows its sign for, or null: the sender check first, then name and address. */
export function listWarning(
  m: { auth: string; fromName: string; fromAddress: string }, trustedId: string, brands?: ImitatedBrand[],
): string | null {
  return senderCheckWarning(m.auth, trustedId) ?? nameAddressWarning(m.fromName, m.fromAddress, brands);
}
