// The recipient fields' typing aid: the token being typed and its completion.
import type { Contact } from '../api/types';

export const MIN_TOKEN = 2;

const lastSeparator = (text: string) => Math.max(text.lastIndexOf(','), text.lastIndexOf(';'));

/** The text after the last "," or ";", trimmed. */
export function currentToken(text: string): string {
  return text.slice(lastSeparator(text) + 1).trim();
}

/** Whether the token is worth a contact lookup. */
export function asksContacts(token: string): boolean {
  return token.length >= MIN_TOKEN && !token.includes('>');
}

/** A contact as an entry of the field: the name cleaned of separators and quotes, then the address. */
export function contactEntry(c: Contact): string {
  const name = c.name.replace(/[,;<>"]/g, ' ').trim();
  return name ? `${name} <${c.address}>` : c.address;
}

/** The field's text with the token being typed replaced by the contact. */
export function complete(text: string, c: Contact): string {
  let before = text.slice(0, lastSeparator(text) + 1);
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
