// Address lists as the core sends them (a message's `toAddresses` and
// `ccAddresses`): mailboxes separated by commas, as in an RFC 5322 header.

/**
 * The entries of an address list, trimmed, empty ones dropped. A comma
 * separates entries only outside a quoted name ("Doe, John" <j@example.org>),
 * angle brackets and a comment in parentheses.
 */
export function splitAddressList(text: string): string[] {
  const entries: string[] = [];
  let current = '';
  let quoted = false;
  let angle = false;
  let comment = 0;
  const finish = () => {
    const entry = current.trim();
    if (entry !== '') entries.push(entry);
    current = '';
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if ((quoted || comment > 0) && c === '\\' && i + 1 < text.length) {
      current += c + text[++i];
      continue;
    }
    if (quoted) {
      if (c === '"') quoted = false;
    } else if (comment > 0) {
      if (c === '(') comment++;
      else if (c === ')') comment--;
    } else if (c === '"') {
      quoted = true;
    } else if (c === '(') {
      comment = 1;
    } else if (c === '<') {
      angle = true;
    } else if (c === '>') {
      angle = false;
    } else if (c === ',' && !angle) {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  return entries;
}
