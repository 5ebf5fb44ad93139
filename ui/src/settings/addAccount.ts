// The add-account form: its values, the host guesses, the port rules, the
// checks before sending and the request it turns into. No drawing here.
import type { NewAccount, Security, ServerSettings } from '../api/types';

export type AccountKind = 'google' | 'imap';
export type GoogleMode = 'password' | 'oauth';
export type Protocol = 'imap' | 'smtp';

export const GOOGLE_IMAP_HOST = 'imap.gmail.com';
export const GOOGLE_SMTP_HOST = 'smtp.gmail.com';
export const GOOGLE_APP_PASSWORDS_URL = 'https://myaccount.google.com/apppasswords';

export const DEFAULT_PORTS: Record<Protocol, Record<Security, number>> = {
  imap: { tls: 993, starttls: 143, none: 143 },
  smtp: { tls: 465, starttls: 587, none: 25 },
};

export interface ServerForm {
  host: string;
  /** Kept as typed (decimal digits only, see `withPort`); read by `portNumber`. */
  port: string;
  security: Security;
  /** Typed by hand (even cleared): no longer guessed from the address. */
  edited: boolean;
}

export interface AccountForm {
  kind: AccountKind;
  address: string;
  name: string;
  password: string;
  incoming: ServerForm;
  outgoing: ServerForm;
}

const emptyServer = (protocol: Protocol): ServerForm => ({
  host: '', port: String(DEFAULT_PORTS[protocol].tls), security: 'tls', edited: false,
});

export const emptyForm = (kind: AccountKind = 'imap'): AccountForm => ({
  kind, address: '', name: '', password: '', incoming: emptyServer('imap'), outgoing: emptyServer('smtp'),
});

/** The part after the first "@" (up to a second one), lower case; empty without one. */
export function domainOf(address: string): string {
  const trimmed = address.trim();
  const at = trimmed.indexOf('@');
  if (at < 0) return '';
  return trimmed.slice(at + 1).split('@')[0].toLowerCase();
}

/** A new address, with the hosts not typed by hand guessed from its domain. */
export function withAddress(form: AccountForm, address: string): AccountForm {
  const domain = domainOf(address);
  const guess = (server: ServerForm, prefix: string): ServerForm =>
    server.edited ? server : { ...server, host: domain ? `${prefix}.${domain}` : '' };
  return { ...form, address, incoming: guess(form.incoming, 'imap'), outgoing: guess(form.outgoing, 'smtp') };
}

/** A host typed by hand: from now on it is no longer guessed. */
export const withHost = (server: ServerForm, host: string): ServerForm => ({ ...server, host, edited: true });

/** A port that still holds the old encryption's default follows the new one; any other stays. */
export function withSecurity(server: ServerForm, protocol: Protocol, security: Security): ServerForm {
  const followsDefault = portNumber(server.port) === DEFAULT_PORTS[protocol][server.security];
  return { ...server, security, port: followsDefault ? String(DEFAULT_PORTS[protocol][security]) : server.port };
}

/**
 * The port a port field's text names: decimal digits only, 1 to 65535; else
 * null. The one reader of port texts: a number reader would also take "0x19",
 * "1e3" or "" and send a port the user never typed.
 */
export function portNumber(text: string): number | null {
  const digits = text.trim();
  if (!/^[0-9]+$/.test(digits)) return null;
  const n = Number(digits);
  return n >= 1 && n <= 65535 ? n : null;
}

export const validPort = (text: string): boolean => portNumber(text) !== null;

/**
 * A port field takes decimal digits only, at most five: a change that would
 * put anything else in it (a letter typed, a pasted "5x8e6,85") leaves it as it was.
 */
export function withPort(server: ServerForm, text: string): ServerForm {
  return /^[0-9]{0,5}$/.test(text) ? { ...server, port: text } : server;
}

/** The refusal of a port, naming the server whose field holds it. */
export const PORT_TEXT: Record<'incoming' | 'outgoing', string> = {
  incoming: 'Enter a port between 1 and 65535 for the incoming server.',
  outgoing: 'Enter a port between 1 and 65535 for the outgoing server.',
};

/** The first failing check, in the order the form shows them, or null. */
export function formError(form: AccountForm, mode: GoogleMode): string | null {
  if (!form.address.trim().includes('@')) return 'Enter a full email address.';
  if (form.kind === 'google') {
    if (mode === 'password' && form.password.trim() === '') {
      return 'Paste the app password you created in your Google account.';
    }
    return null;
  }
  if (form.password === '') return 'Enter the password for this account.';
  if (form.incoming.host.trim() === '') return 'Enter the incoming mail server.';
  if (!validPort(form.incoming.port)) return PORT_TEXT.incoming;
  if (form.outgoing.host.trim() !== '' && !validPort(form.outgoing.port)) return PORT_TEXT.outgoing;
  return null;
}

export type AccountRequest =
  | { command: 'add_account'; account: NewAccount }
  | { command: 'google_sign_in'; address: string; displayName: string };

const server = (s: ServerForm, username: string): ServerSettings => ({
  // Only a form whose ports passed `formError` is sent.
  host: s.host.trim(), port: portNumber(s.port) ?? 0, security: s.security, username,
});

/** What is sent for a form that passed `formError`. */
export function accountRequest(form: AccountForm, mode: GoogleMode): AccountRequest {
  const address = form.address.trim();
  const displayName = form.name.trim();
  if (form.kind === 'google' && mode === 'oauth') return { command: 'google_sign_in', address, displayName };
  if (form.kind === 'google') {
    return {
      command: 'add_account',
      account: {
        address,
        displayName,
        password: form.password.replace(/\s/g, ''),
        imap: { host: GOOGLE_IMAP_HOST, port: 993, security: 'tls', username: address },
        smtp: { host: GOOGLE_SMTP_HOST, port: 465, security: 'tls', username: address },
      },
    };
  }
  return {
    command: 'add_account',
    account: {
      address,
      displayName,
      password: form.password,
      imap: server(form.incoming, address),
      smtp: form.outgoing.host.trim() === '' ? null : server(form.outgoing, address),
    },
  };
}

export function showsPlainWarning(form: AccountForm): boolean {
  return form.incoming.security === 'none'
    || (form.outgoing.host.trim() !== '' && form.outgoing.security === 'none');
}

// The form outlives the dialog in this module only, never in the application
// store or in browser storage, and is dropped once an account has been added.
// The password is never kept: a closed dialog asks for it again.
let remembered: AccountForm | null = null;
const withoutPassword = (form: AccountForm): AccountForm => ({ ...form, password: '' });
let preselected: AccountKind | null = null;

/** The kind the next opening starts with (the welcome screens' buttons). */
export function preselectKind(kind: AccountKind): void {
  preselected = kind;
}

/** The form a new opening starts from: a preselected kind wins over the remembered one. */
export function openingForm(): AccountForm {
  const form = remembered ?? emptyForm();
  return { ...form, kind: preselected ?? form.kind };
}

/**
 * Called once the dialog has opened with `form`: the preselected kind served
 * this opening only. Kept apart from `openingForm`, which React may call twice.
 */
export function formOpened(form: AccountForm): void {
  preselected = null;
  remembered = withoutPassword(form);
}

export function rememberForm(form: AccountForm): void {
  remembered = withoutPassword(form);
}

export function forgetForm(): void {
  remembered = null;
}
