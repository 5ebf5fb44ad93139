// Which warnings a message gets: the sender check, the sender's name against
// its address, and for an open HTML message the links the display scrub found.
import type { Account, MessageSummary } from '../api/types';
import { appStore } from '../store/app';
import { senderCheckWarning, trustedServer } from './auth';
import type { BrandData } from './brandData';
import { brandsNow } from './brands';
import { decodeHost, domainName, domainOfAddress, hasCountrySuffix, isMixedScript, registrableDomain } from './domains';
import { fold, wordsOf } from './fold';

export const FILLER_WORDS = new Set([
  'support', 'team', 'security', 'service', 'services', 'billing', 'account', 'accounts', 'customer',
  'customers', 'care', 'help', 'helpdesk', 'desk', 'info', 'notification', 'notifications', 'news',
  'newsletter', 'alerts', 'alert', 'no-reply', 'noreply', 'no', 'reply', 'payments', 'payment', 'rewards',
  'store', 'shop', 'online', 'official', 'mail', 'email', 'inc', 'llc', 'ltd', 'corp', 'corporation',
  'company', 'co', 'the', 'your', 'my', 'from', 'via', 'by', 'at', 'of', 'and', 'for', 'department', 'dept',
  'center', 'centre', 'admin', 'administrator', 'verification', 'verify', 'update', 'updates', 'message',
  'messages', 'security-team', 'protection', 'fraud', 'prevention', 'member', 'members', 'services-team',
  'id', 'login', 'sign-in', 'signin', 'secure', 'delivery', 'deliveries', 'shipping', 'express', 'parcel',
  'parcels', 'order', 'orders', 'invoice', 'invoices',
]);

const ADDRESS_IN_TEXT = /[a-z0-9_.+-]+@(?:[a-z0-9-]+\.)+[a-z]{2,}/i;

function belongsTo(domain: string, brandDomains: { domain: string; name: string }[]): boolean {
  const reg = registrableDomain(domain);
  const name = domainName(domain);
  return brandDomains.some((d) => reg === d.domain || reg.endsWith(`.${d.domain}`))
    || (hasCountrySuffix(domain) && brandDomains.some((d) => d.name === name));
}

/** The warning about a sender's name and address; the brand rules wait for the brand data. */
export function nameAddressWarning(name: string, address: string, brands: BrandData | null): string | null {
  const domain = domainOfAddress(address);
  const reg = registrableDomain(domain);
  if (!reg.includes('.')) return null;

  if (isMixedScript(domain)) {
    return `The sender's address ${decodeHost(domain)} contains letters from another alphabet that look like ordinary ones. This is a common way to imitate a known address.`;
  }

  const ownName = domainName(domain);
  const folded = fold(decodeHost(ownName));
  if (brands && folded.length >= 4) {
    for (const b of brands.imitated) {
      const hit = b.domains.find((d) => d.name !== ownName && d.folded === folded);
      if (hit) {
        return `The sender's address ${reg} looks like ${hit.domain} but is a different address. This is a common way to imitate a known address.`;
      }
    }
  }

  const shown = ADDRESS_IN_TEXT.exec(name)?.[0];
  if (shown && registrableDomain(domainOfAddress(shown)) !== reg) {
    return `The sender's name shows the address ${shown}, but this message came from ${address}.`;
  }

  if (brands) {
    const words = wordsOf(name);
    const foldedWords = words.map(fold);
    for (const b of brands.imitated) {
      const k = b.words.length;
      if (k === 0 || k > words.length) continue;
      for (let at = 0; at + k <= words.length; at++) {
        if (!b.words.every((w, j) => foldedWords[at + j] === w)) continue;
        const others = [...words.slice(0, at), ...words.slice(at + k)];
        if (!others.every((w) => FILLER_WORDS.has(w.toLowerCase()))) continue;
        if (belongsTo(domain, b.domains)) continue;
        return `The sender's name says "${b.title}", but the address ${address} does not belong to ${b.title}.`;
      }
    }
  }
  return null;
}

export interface Reason {
  label: string;
  text: string;
}

/** What the display scrub found in the links of the open message. */
export interface LinkFindings {
  mismatches: { shown: string; goes: string }[];
  lookAlikes: string[];
}

export const warningsOn = (settings: Record<string, string>) => settings.phishing_warnings !== 'off';

/** The reasons of the reading pane's warning banner, in their order. */
export function messageReasons(
  m: Pick<MessageSummary, 'fromName' | 'fromAddress' | 'auth'>,
  trusted: string | null,
  links: LinkFindings | null,
  brands: BrandData | null,
): Reason[] {
  const reasons: Reason[] = [];
  const check = senderCheckWarning(m.auth, trusted);
  if (check) reasons.push({ label: 'Sender not confirmed', text: check });
  const name = nameAddressWarning(m.fromName, m.fromAddress, brands);
  if (name) reasons.push({ label: 'Sender name does not match the address', text: name });
  for (const { shown, goes } of links?.mismatches.slice(0, 3) ?? []) {
    reasons.push({ label: 'Misleading link', text: `A link shows "${shown}" but leads to ${goes}.` });
  }
  for (const host of links?.lookAlikes.slice(0, 3) ?? []) {
    reasons.push({
      label: 'Look-alike link',
      text: `A link leads to ${host}, a name that uses look-alike letters from another alphabet.`,
    });
  }
  return reasons;
}

/**
 * The warning sign of a list row: the first of the sender-check and the
 * name-and-address warnings, or null. Without a context it reads the
 * accounts and settings from the application store.
 */
export function listWarning(
  message: Pick<MessageSummary, 'fromName' | 'fromAddress' | 'auth' | 'accountId'>,
  context?: { accounts: Account[]; settings: Record<string, string>; brands?: BrandData | null },
): string | null {
  const { accounts, settings } = context ?? appStore.getState();
  if (!warningsOn(settings)) return null;
  const brands = context?.brands !== undefined ? context.brands : brandsNow();
  const first = messageReasons(message, trustedServer(accounts, message.accountId), null, brands)[0];
  return first?.text ?? null;
}
