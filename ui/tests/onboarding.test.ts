import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import {
  accountRequest, emptyForm, forgetForm, formError, formOpened, openingForm, preselectKind, rememberForm, showsPlainWarning,
  validPort, withAddress, withHost, withPort, withSecurity, type AccountForm,
} from '../src/settings/addAccount';
import { compareVersions, parseNotes, selectNotes } from '../src/lib/releaseNotes';
import { encryptionText, systemCommand } from '../src/settings/updateOffer';
import { addedBadge, consent, stepLabel } from '../src/settings/welcomeSteps';

const imapForm = (over: Partial<AccountForm> = {}): AccountForm => ({
  ...withAddress(emptyForm('imap'), 'me@example.org'), password: 'secret', ...over,
});

describe('host guessing from the address', () => {
  it.each([
    ['ann@Example.ORG', 'imap.example.org', 'smtp.example.org'],
    ['  ann@mail.example.org  ', 'imap.mail.example.org', 'smtp.mail.example.org'],
    ['ann@example.org@other.net', 'imap.example.org', 'smtp.example.org'],
    ['ann@', '', ''],
    ['ann', '', ''],
    ['', '', ''],
  ])('%j guesses %j and %j', (address, imap, smtp) => {
    const form = withAddress(emptyForm(), address);
    expect([form.incoming.host, form.outgoing.host]).toEqual([imap, smtp]);
  });

  it('stops guessing a host once it was typed, even cleared, and keeps guessing the other', () => {
    let form = withAddress(emptyForm(), 'ann@example.org');
    form = { ...form, incoming: withHost(form.incoming, 'mail.provider.net') };
    form = withAddress(form, 'ann@other.net');
    expect([form.incoming.host, form.outgoing.host]).toEqual(['mail.provider.net', 'smtp.other.net']);
    form = { ...form, outgoing: withHost(form.outgoing, '') };
    form = withAddress(form, 'ann@third.net');
    expect(form.outgoing.host).toBe('');
    // Deleting the "@" empties only guesses.
    form = withAddress(emptyForm(), 'ann@example.org');
    expect(withAddress(form, 'annexample.org').incoming.host).toBe('');
  });
});

describe('ports', () => {
  it.each([
    ['imap', 'tls', '993', 'starttls', '143'],
    ['imap', 'tls', '1993', 'starttls', '1993'],
    ['imap', 'starttls', '143', 'none', '143'],
    ['imap', 'none', '143', 'tls', '993'],
    ['smtp', 'tls', '465', 'none', '25'],
    ['smtp', 'tls', '465', 'starttls', '587'],
    ['smtp', 'starttls', '587', 'tls', '465'],
    ['smtp', 'starttls', '465', 'tls', '465'],
    ['smtp', 'tls', '0465', 'starttls', '587'],
    ['smtp', 'tls', '', 'starttls', ''],
    ['imap', 'tls', '0x3e1', 'starttls', '0x3e1'],
  ] as const)('%s: %s with port %j to %s gives %j', (protocol, from, port, to, expected) => {
    const server = { host: 'h', port, security: from, edited: false };
    expect(withSecurity(server, protocol, to)).toEqual({ ...server, security: to, port: expected });
  });

  it.each([
    ['1', true], ['993', true], ['65535', true],
    ['0', false], ['65536', false], ['12.5', false], ['', false], [' ', false], ['-1', false], ['abc', false],
    // Texts a number reader takes, but that are no decimal port.
    ['0x19', false], ['1e3', false], ['+25', false], ['25.0', false], ['0b11', false], ['\u0661\u0662', false],
    ['0993', true], [' 993 ', true],
  ])('port %j valid: %s', (text, valid) => {
    expect(validPort(text)).toBe(valid);
  });

  it.each([
    ['9', '993', '993'], ['', '', ''], ['12345', '12345', '12345'],
    // Anything but decimal digits leaves the field as it was, typed or pasted.
    ['993', '993x', '993'], ['5', '5x8e6,85', '5'], ['', '5x8e6,85', ''], ['143', '0x19', '143'],
    ['', '1e3', ''], ['', ' 993', ''], ['', '-1', ''], ['', '12.5', ''], ['', '\u0661\u0662', ''],
    // At most five digits.
    ['65535', '655350', '65535'],
  ])('port field %j changed to %j holds %j', (before, typed, held) => {
    const server = { host: 'h', port: before, security: 'tls' as const, edited: false };
    expect(withPort(server, typed).port).toBe(held);
  });
});

describe('checks before sending', () => {
  const google = (password: string, address = 'me@gmail.com') =>
    ({ ...emptyForm('google'), address, password });
  it.each<[string, AccountForm, 'password' | 'oauth', string | null]>([
    ['no "@", before every other check', { ...emptyForm('imap'), address: ' me ' }, 'password', 'Enter a full email address.'],
    ['google without an app password', google('   '), 'password', 'Paste the app password you created in your Google account.'],
    ['google browser sign-in needs no password', google(''), 'oauth', null],
    ['google address checked first', google('', 'me'), 'oauth', 'Enter a full email address.'],
    ['imap without a password', imapForm({ password: '' }), 'password', 'Enter the password for this account.'],
    ['imap password of blanks is a password', imapForm({ password: ' ' }), 'password', null],
    ['password before host', imapForm({ password: '', incoming: { ...imapForm().incoming, host: ' ' } }), 'password',
      'Enter the password for this account.'],
    ['blank incoming host', imapForm({ incoming: { ...imapForm().incoming, host: '  ' } }), 'password',
      'Enter the incoming mail server.'],
    ['host before port', imapForm({ incoming: { ...imapForm().incoming, host: '', port: '0' } }), 'password',
      'Enter the incoming mail server.'],
    ['bad incoming port', imapForm({ incoming: { ...imapForm().incoming, port: '65536' } }), 'password',
      'Enter a port between 1 and 65535 for the incoming server.'],
    ['bad outgoing port', imapForm({ outgoing: { ...imapForm().outgoing, port: '12.5' } }), 'password',
      'Enter a port between 1 and 65535 for the outgoing server.'],
    ['hexadecimal incoming port', imapForm({ incoming: { ...imapForm().incoming, port: '0x19' } }), 'password',
      'Enter a port between 1 and 65535 for the incoming server.'],
    ['exponent outgoing port', imapForm({ outgoing: { ...imapForm().outgoing, port: '1e3' } }), 'password',
      'Enter a port between 1 and 65535 for the outgoing server.'],
    ['letters in the outgoing port', imapForm({ outgoing: { ...imapForm().outgoing, port: '5x8e6,85' } }), 'password',
      'Enter a port between 1 and 65535 for the outgoing server.'],
    ['both ports bad: the incoming one is named first', imapForm({
      incoming: { ...imapForm().incoming, port: '0' }, outgoing: { ...imapForm().outgoing, port: '' },
    }), 'password', 'Enter a port between 1 and 65535 for the incoming server.'],
    ['empty incoming port', imapForm({ incoming: { ...imapForm().incoming, port: '' } }), 'password',
      'Enter a port between 1 and 65535 for the incoming server.'],
    ['no outgoing host: its port is not checked', imapForm({ outgoing: { ...imapForm().outgoing, host: ' ', port: '' } }),
      'password', null],
  ])('%s', (_, form, mode, expected) => {
    expect(formError(form, mode)).toBe(expected);
  });
});

describe('what is sent', () => {
  it('sends an IMAP account with trimmed texts and the password exactly as typed', () => {
    const form = imapForm({
      address: ' Me@Example.org ', name: '  Ann  ', password: ' pass word ',
      incoming: { host: ' imap.example.org ', port: '143', security: 'starttls', edited: true },
    });
    expect(accountRequest(form, 'password')).toEqual({
      command: 'add_account',
      account: {
        address: 'Me@Example.org', displayName: 'Ann', password: ' pass word ',
        imap: { host: 'imap.example.org', port: 143, security: 'starttls', username: 'Me@Example.org' },
        smtp: { host: 'smtp.example.org', port: 465, security: 'tls', username: 'Me@Example.org' },
      },
    });
  });

  it('sends no outgoing server when its host is blank', () => {
    const form = imapForm({ outgoing: { ...imapForm().outgoing, host: '  ' } });
    const request = accountRequest(form, 'password');
    expect(request.command === 'add_account' && request.account.smtp).toBeNull();
  });

  it("sends Gmail with Google's servers and the app password without blanks", () => {
    const form = { ...emptyForm('google'), address: 'me@gmail.com', password: 'abcd efgh\tijkl mnop ' };
    expect(accountRequest(form, 'password')).toEqual({
      command: 'add_account',
      account: {
        address: 'me@gmail.com', displayName: '', password: 'abcdefghijklmnop',
        imap: { host: 'imap.gmail.com', port: 993, security: 'tls', username: 'me@gmail.com' },
        smtp: { host: 'smtp.gmail.com', port: 465, security: 'tls', username: 'me@gmail.com' },
      },
    });
    expect(accountRequest({ ...form, name: ' Me ' }, 'oauth'))
      .toEqual({ command: 'google_sign_in', address: 'me@gmail.com', displayName: 'Me' });
  });

  it('warns about plain connections only where one is chosen', () => {
    const plain = { ...imapForm().incoming, security: 'none' as const };
    expect(showsPlainWarning(imapForm())).toBe(false);
    expect(showsPlainWarning(imapForm({ incoming: plain }))).toBe(true);
    expect(showsPlainWarning(imapForm({ outgoing: { ...imapForm().outgoing, security: 'none' } }))).toBe(true);
    expect(showsPlainWarning(imapForm({ outgoing: { ...imapForm().outgoing, security: 'none', host: '' } }))).toBe(false);
  });
});

describe('the remembered form', () => {
  it('starts where the last opening left off but without the password, a preselected kind winning once, and empty after forgetting', () => {
    forgetForm();
    expect(openingForm()).toEqual(emptyForm('imap'));
    const typed = imapForm({ name: 'Ann' });
    expect(typed.password).not.toBe('');
    rememberForm(typed);
    const kept = { ...typed, password: '' };
    expect(openingForm()).toEqual(kept);
    preselectKind('google');
    expect(openingForm()).toEqual({ ...kept, kind: 'google' });
    // Asked twice before the dialog has opened, it gives the same form.
    expect(openingForm()).toEqual({ ...kept, kind: 'google' });
    formOpened({ ...openingForm(), password: 'typed' });
    expect(openingForm().password).toBe('');
    expect(openingForm().kind).toBe('google');
    rememberForm({ ...openingForm(), kind: 'imap' });
    expect(openingForm().kind).toBe('imap');
    forgetForm();
    preselectKind('google');
    expect(openingForm()).toEqual(emptyForm('google'));
  });
});

const changelog = readFileSync(new URL('../src/lib/changelog.md', import.meta.url), 'utf8');
const notes = parseNotes(changelog);

describe('release notes', () => {
  it('holds every release newest first with its number of changes', () => {
    expect(notes.map((e) => [e.version, e.changes.length])).toEqual([
      ['0.1.12', 15], ['0.1.11', 5], ['0.1.10', 3], ['0.1.9', 1], ['0.1.8', 2], ['0.1.7', 3], ['0.1.6', 1],
      ['0.1.5', 2], ['0.1.4', 4], ['0.1.3', 1], ['0.1.2', 5], ['0.1.1', 4], ['0.1.0', 6],
    ]);
    // The running version's own entry must be there, or its notes are never shown.
    const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
    expect(notes[0].version).toBe(pkg.version);
  });

  it('reads only version headings and changes, keeping marks as typed', () => {
    const text = [
      '- before any version', '# Changelog', '## 1.2.3  ', '', 'A paragraph.', '- one `name` ',
      '-not a change', '## 1.2', '- two', '## v1.0.0', '##  1.0.0', '## 1.0.0 beta', '- three', '## 0.0.1\r', '- four\r',
    ].join('\n');
    expect(parseNotes(text)).toEqual([
      { version: '1.2.3', changes: ['one `name`', 'two', 'three'] },
      { version: '0.0.1', changes: ['four'] },
    ]);
  });

  it.each([
    ['0.1.10', '0.1.9', 1], ['0.1.9', '0.1.10', -1], ['0.1.12', '0.1.12', 0], ['1.0.0', '0.9.9', 1], ['0.2.0', '0.10.0', -1],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  const of = (v: string) => notes.find((e) => e.version === v)!.changes;
  it.each<[string, string, string | null, boolean, string[] | null]>([
    ['one release behind', '0.1.12', '0.1.11', false, of('0.1.12')],
    ['several releases behind, newest first', '0.1.12', '0.1.5',
      false, ['0.1.12', '0.1.11', '0.1.10', '0.1.9', '0.1.8', '0.1.7', '0.1.6'].flatMap(of)],
    ['never recorded, no welcome: the running release only', '0.1.12', null, false, of('0.1.12')],
    ['never recorded, welcome due', '0.1.12', null, true, null],
    ['seen this version', '0.1.12', '0.1.12', false, null],
    ['a downgrade', '0.1.11', '0.1.12', false, null],
    ['running version missing from the notes', '0.1.13', '0.1.10', false, [...of('0.1.12'), ...of('0.1.11')]],
    ['running version missing, never recorded', '0.1.13', null, false, null],
    ['compared by number, not text', '0.1.10', '0.1.9', false, of('0.1.10')],
  ])('%s', (_, running, seen, welcome, expected) => {
    const result = selectNotes(running, seen, welcome, notes);
    expect(result).toEqual(expected && { version: running, changes: expected });
  });

  it('a user five releases behind sees 30 changes, 0.1.12 first and 0.1.6 last', () => {
    const { changes } = selectNotes('0.1.12', '0.1.5', false)!;
    expect(changes).toHaveLength(30);
    expect(changes[0]).toBe(of('0.1.12')[0]);
    expect(changes[29]).toBe(of('0.1.6')[0]);
    expect(changes.some((c) => c.includes('`'))).toBe(true);
  });
});

describe('About page facts', () => {
  it.each([
    ['deb', 'sudo apt update && sudo apt install --only-upgrade quillmere'],
    ['rpm', 'sudo dnf upgrade quillmere'],
    ['appimage', null], ['flatpak', null], ['other', null], ['constructor', null],
  ])('system command for %s', (pkg, command) => {
    expect(systemCommand(pkg)).toBe(command);
  });

  it.each([
    ['4.6.1 community', 'Encrypted with SQLCipher 4.6.1. The key is in your system\'s password store.'],
    ['4.5.7', 'Encrypted with SQLCipher 4.5.7. The key is in your system\'s password store.'],
    ['', 'Not encrypted'],
  ])('cipher %j', (cipher, text) => {
    expect(encryptionText(cipher)).toBe(text);
  });
});

describe('welcome screens', () => {
  it.each([
    [{}, null], [{ usage_stats: 'on' }, 'yes'], [{ usage_stats: 'off' }, 'no'], [{ usage_stats: 'yes' }, null],
  ])('consent from %j', (settings, answer) => {
    expect(consent(settings)).toBe(answer);
  });

  it('names the accounts added and the step', () => {
    expect(addedBadge([])).toBeNull();
    expect(addedBadge([{ address: 'ann@example.org' }])).toBe('ann@example.org added');
    expect(addedBadge([{ address: 'a@x' }, { address: 'b@x' }])).toBe('2 accounts added');
    expect(stepLabel(2)).toBe('Step 3 of 4: Look');
  });
});
