// The addresses the editor's Link button accepts: http, https or mailto, and
// one that leads to a real host (the "https://" the dialog starts with, or
// "https://.", does not).
import { isFollowable, isMailDomain, webAddress } from '../lib/links';
import { hasAddressShape, isMailLink } from '../store/draft';

export const SCHEME_TEXT = 'Enter an address that starts with https://, http:// or mailto:.';
export const HOST_TEXT = 'Enter a full address, such as https://example.com.';
export const MAIL_TEXT = 'Enter a full address, such as mailto:name@example.com.';

/** Why the text cannot be a link, or null when it can. */
export function linkAddressProblem(text: string): string | null {
  const address = text.trim();
  if (!isFollowable(address)) return SCHEME_TEXT;
  if (isMailLink(address)) {
    // The recipient part, before any "?subject=…": a name, "@" and a domain.
    const to = address.slice('mailto:'.length).split('?')[0];
    return hasAddressShape(to) && isMailDomain(to.slice(to.indexOf('@') + 1)) ? null : MAIL_TEXT;
  }
  return webAddress(address) ? null : HOST_TEXT;
}
