// The recipient fields' typing aid: the token being typed and its completion.
import type { Contact } from '../api/types';
import { lastEntryStart, mailboxEntry } from '../lib/addressList';

export const MIN_TOKEN = 2;

/** The text after the last "," or ";" that separates entries, trimmed. */
export function currentToken(text: string): string {
  return text.slice(lastEntryStart(text)).trim();
}

/** Whether the token is worth a contact lookup. */
export function asksContacts(token: string): boolean {
  return token.length >= MIN_TOKEN && !token.includes('>');
}

/** A contact as an entry of the field: the name (quoted when it holds a separator), then the address. */
export function contactEntry(c: Contact): string {
  return mailboxEntry(c.name, c.address);
}

/** The field's text with the token being typed replaced by the contact. */
export function complete(text: string, c: Contact): string {
  let before = text.slice(0, lastEntryStart(text));
  if (before !== '' && !/\s$/.test(before)) before += ' ';
  return `${before}${contactEntry(c)}, `;
}

/**
 * Whether the suggestions offer anything to choose: not when the token already
 * is the whole address of the one contact suggested.
 */
export function offersChoice(token: string, suggestions: Contact[]): boolean {
  if (suggestions.length === 0) return false;
  return suggestions.length > 1 || suggestions[0].address.toLowerCase() !== token.toLowerCase();
}
