// The addresses the editor's Link button accepts: http, https or mailto, and
// one that leads somewhere (the "https://" the dialog starts with does not).

/** Addresses the Link button accepts. */
const LINK_SCHEME = /^(https?|mailto):/i;

export const SCHEME_TEXT = 'Enter an address that starts with https://, http:// or mailto:.';
export const HOST_TEXT = 'Enter a full address, such as https://example.com.';
export const MAIL_TEXT = 'Enter a full address, such as mailto:name@example.com.';

/** Why the text cannot be a link, or null when it can. */
export function linkAddressProblem(text: string): string | null {
  const address = text.trim();
  if (!LINK_SCHEME.test(address)) return SCHEME_TEXT;
  if (/^mailto:/i.test(address)) {
    // The recipient part, before any "?subject=…": a name, "@" and a domain.
    const to = address.slice('mailto:'.length).split('?')[0];
    return /^[^@\s]+@[^@\s]+$/.test(to) ? null : MAIL_TEXT;
  }
  try {
    return new URL(address).hostname === '' ? HOST_TEXT : null;
  } catch {
    return HOST_TEXT;
  }
}
