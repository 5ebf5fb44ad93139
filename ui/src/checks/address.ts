// The domain of a sender's address, kept apart from the public-suffix list so
// that the brand lookup drawn with the list's first rows can use it.

/** The part of an address after its last "@", trimmed, in lower case. */
export function domainOfAddress(address: string): string {
  return address.slice(address.lastIndexOf('@') + 1).trim().toLowerCase();
}
