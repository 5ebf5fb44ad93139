// The sender check the core stored from the receiving server's
// Authentication-Results header (RFC 8601), as the page reads it: pieces
// joined by ";", each a key and a value around "=".

import type { Account } from '../api/types';

export type Check = Record<string, string>;

/** The receiving server whose checks the account trusts, or null before one is known. */
export function trustedServer(accounts: Account[], accountId: number): string | null {
  return accounts.find((a) => a.id === accountId)?.authServer || null;
}

/** The check, only when the server that made it is the account's trusted receiving server. */
export function readCheck(auth: string | null | undefined, trustedId: string | null | undefined): Check | null {
  if (!auth || !trustedId) return null;
  const check: Check = {};
  for (const piece of auth.split(';')) {
    const at = piece.indexOf('=');
    if (at < 0) {
      check[piece] = '';
      continue;
    }
    const rest = piece.slice(at + 1);
    const end = rest.indexOf('=');
    check[piece.slice(0, at)] = end < 0 ? rest : rest.slice(0, end);
  }
  return check.id === trustedId ? check : null;
}

export function confirmed(auth: string | null | undefined, trustedId: string | null | undefined): boolean {
  const check = readCheck(auth, trustedId);
  if (!check) return false;
  return 'dmarc' in check ? check.dmarc === 'pass' : check.dkim === 'pass';
}

function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function senderCheckWarning(auth: string | null | undefined, trustedId: string | null | undefined): string | null {
  const check = readCheck(auth, trustedId);
  if (!check) return null;
  const failed = (['dmarc', 'dkim', 'spf'] as const).filter((k) => check[k] === 'fail').map((k) => k.toUpperCase());
  const warn = check.dmarc === 'fail' || (!('dmarc' in check) && failed.length > 0);
  if (!warn) return null;
  return `Your mail server could not confirm who sent this (${joinNames(failed)} failed). The sender's address may be forged.`;
}
