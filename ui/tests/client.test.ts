import { describe, expect, it, vi } from 'vitest';
import { createClient, errorText } from '../src/api/client';
import { detectMode, shellTransport, type ShellBridge, type Transport } from '../src/api/bridge';
import { createSampleBackend } from '../src/api/sample';

function recording() {
  const calls: [string, Record<string, unknown>][] = [];
  const transport: Transport = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return null;
    },
    listen: async () => () => {},
  };
  return { calls, client: createClient(transport, true) };
}

describe('command client', () => {
  it.each([
    ['setFlags with only unread false', (c: any) => c.setFlags(7, { unread: false }),
      'set_flags', { id: 7, unread: false, flagged: null, pinned: null }],
    ['setFlags with all three', (c: any) => c.setFlags(7, { unread: true, flagged: false, pinned: null }),
      'set_flags', { id: 7, unread: true, flagged: false, pinned: null }],
    ['moveMessages to a role', (c: any) => c.moveMessages([1, 2], { role: 'trash' }),
      'move_messages', { ids: [1, 2], folderId: null, role: 'trash' }],
    ['moveMessages to a folder', (c: any) => c.moveMessages([3], { folderId: 12 }),
      'move_messages', { ids: [3], folderId: 12, role: null }],
    ['saveDraft of a new draft', (c: any) => c.saveDraft(null, 3, '{}', null),
      'save_draft', { id: null, accountId: 3, content: '{}', messageId: null }],
    ['a method without parameters', (c: any) => c.listFolders(), 'list_folders', {}],
    ['search_messages by its page name', (c: any) => c.search('x', { date: 'any' }),
      'search_messages', { query: 'x', filters: { date: 'any' } }],
    ['pickFiles', (c: any) => c.pickFiles(), 'pick_attachments', {}],
    ['frameShownAt, which the window answers', (c: any) => c.frameShownAt(), 'frame_shown_at', {}],
    ['editDraft by the message id', (c: any) => c.editDraft(5), 'edit_draft', { id: 5 }],
    ['an undefined parameter is left out', (c: any) => c.snooze(4, undefined), 'snooze', { id: 4 }],
    ['listMessages in order', (c: any) => c.listMessages(-1, null, 100, 0, 'unread'),
      'list_messages', { folderId: -1, focused: null, limit: 100, offset: 0, only: 'unread' }],
  ])('%s', async (_name, act, cmd, args) => {
    const { calls, client } = recording();
    await act(client);
    expect(calls).toEqual([[cmd, args]]);
    expect(Object.keys(calls[0][1])).toEqual(Object.keys(args));
  });

  it('offers one method per command the page calls, and the ten events', () => {
    const { client } = recording();
    const methods = Object.entries(client).filter(([k, v]) => typeof v === 'function' && !k.startsWith('on'));
    expect(methods).toHaveLength(58);
    expect(Object.keys(client).filter((k) => /^on[A-Z]/.test(k))).toEqual([
      'onChanged', 'onProgress', 'onSendFailed', 'onSendHeld', 'onSentCopyFailed', 'onOutboxChanged', 'onUpdate',
      'onUnhandledKey', 'onLinkClicked', 'onPressMade',
    ]);
  });

  it.each([
    ['Enter a full email address.', 'Enter a full email address.'],
    [new Error('Nope'), 'Nope'],
    [42, 'Something went wrong.'],
    [{ message: 'not an error' }, 'Something went wrong.'],
    [null, 'Something went wrong.'],
  ])('error text of %o', (rejection, want) => {
    expect(errorText(rejection)).toBe(want);
  });

  it('unsubscribing right after subscribing leaves no subscription behind', async () => {
    let finishRegistration!: () => void;
    const handlers = new Set<(p: unknown) => void>();
    const transport: Transport = {
      invoke: async () => null,
      listen: (_e, cb) => new Promise((resolve) => {
        finishRegistration = () => {
          handlers.add(cb);
          resolve(() => handlers.delete(cb));
        };
      }),
    };
    const seen = vi.fn();
    const off = createClient(transport, true).onChanged(seen);
    off();
    finishRegistration();
    await new Promise((r) => setTimeout(r, 0));
    expect(handlers.size).toBe(0);
  });

  it('passes the payload of the shell envelope alone, and a refused subscription stays silent', async () => {
    let handler: ((e: { event: string; payload: unknown }) => void) | undefined;
    const shell: ShellBridge = {
      invoke: async () => null,
      listen: (_e, h) => {
        handler = h;
        return () => { handler = undefined; };
      },
    };
    const seen: unknown[] = [];
    const off = createClient(shellTransport(shell), true).onChanged((p) => seen.push(p));
    await new Promise((r) => setTimeout(r, 0));
    handler!({ event: 'mail-changed', payload: 3 });
    off();
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([3]);
    expect(handler).toBeUndefined();

    const refusing: Transport = { invoke: async () => null, listen: () => Promise.reject('no') };
    const stop = createClient(refusing, true).onUpdate(() => { throw new Error('never'); });
    expect(() => stop()).not.toThrow();
  });

  it.each([
    [{ __QUILLMERE__: {}, location: { protocol: 'quillmere:' } }, 'real'],
    [{ __QUILLMERE__: {}, location: { protocol: 'http:' } }, 'real'],
    [{ location: { protocol: 'http:' } }, 'sample'],
    [{ location: { protocol: 'quillmere:' } }, 'broken'],
  ])('mode of %o', (g, want) => {
    expect(detectMode(g)).toBe(want);
  });
});

describe('sample backend', () => {
  const backend = (search = '') => {
    const t = createSampleBackend(search);
    const c = createClient(t, false);
    return c;
  };

  it('answers the fixed values and rejects what needs the desktop app', async () => {
    const c = backend();
    expect(c.real).toBe(false);
    expect(await c.appInfo()).toBeNull();
    expect(await c.searchServer('x', null)).toBe(0);
    expect(await c.checkUpdate()).toBeNull();
    expect(await c.updateStatus()).toBeNull();
    for (const [call, name] of [
      [() => c.addAccount({ address: 'a@b.c', displayName: '', password: 'x' }), 'Adding accounts'],
      [() => c.googleSignIn('a@b.c', ''), 'Google sign-in'],
      [() => c.removeAccount(1), 'Removing accounts'],
      [() => c.pickFiles(), 'Attaching files'],
      [() => c.openAttachment(1, 0, 'a'), 'Opening attachments'],
      [() => c.saveAttachment(1, 0, 'a'), 'Saving attachments'],
      [() => c.saveMessage(1, 'a.eml'), 'Saving messages'],
    ] as const) {
      const e = await (call as () => Promise<unknown>)().catch((x) => x);
      expect(e).toBeInstanceOf(Error);
      expect(errorText(e)).toBe(`${name} works in the desktop app. This browser preview uses sample mail.`);
    }
    await expect(c.openLink('javascript:alert(1)')).rejects.toThrow('Only web and mail addresses can be opened.');
    await expect(c.getMessage(9999)).rejects.toThrow('This message no longer exists.');
    await expect(c.messageSource(9999)).rejects.toThrow('This message no longer exists.');
  });

  it('holds three accounts with seven folders each and 28 messages', async () => {
    const c = backend();
    const accounts = await c.listAccounts();
    expect(accounts.map((a) => a.kind)).toEqual(['gmail', 'imap', 'imap']);
    const folders = await c.listFolders();
    for (const a of accounts) {
      expect(folders.filter((f) => f.accountId === a.id).map((f) => f.role).sort()).toEqual(
        ['archive', 'custom', 'drafts', 'inbox', 'junk', 'sent', 'trash']);
    }
    let total = 0;
    for (const f of folders) total += (await c.listMessages(f.id, null, 1000, 0, null)).length;
    expect(total).toBe(28);
    const all = await c.listMessages(-1, null, 100, 0, null);
    expect(all.some((m) => m.auth?.includes('spf=fail') && m.auth.includes('dkim=fail') && m.auth.includes('dmarc=fail'))).toBe(true);
    expect(all.map((m) => m.date)).toEqual([...all.map((m) => m.date)].sort((a, b) => b - a));
  });

  it('moves with undo, counts new ids from 100, and tells its subscribers', async () => {
    const c = backend();
    const changed: number[] = [];
    c.onChanged((a) => changed.push(a));
    const inbox = (await c.listFolders()).find((f) => f.role === 'inbox' && f.accountId === 1)!;
    const [first] = await c.listMessages(inbox.id, null, 100, 0, null);
    const ops = await c.moveMessages([first.id], { role: 'archive' });
    expect(ops).toEqual([100]);
    expect((await c.listMessages(inbox.id, null, 100, 0, null)).some((m) => m.id === first.id)).toBe(false);
    expect(await c.undoMoves(ops)).toBe(1);
    expect(await c.undoMoves(ops)).toBe(0);
    expect((await c.listMessages(inbox.id, null, 100, 0, null)).some((m) => m.id === first.id)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(changed.length).toBeGreaterThan(0);
    expect(await c.saveDraft(null, 1, '{"to":""}', null)).toBe(101);
  });

  it('sends when the time comes unless cancelled first', async () => {
    vi.useFakeTimers();
    try {
      const c = backend();
      const sent = (await c.listFolders()).find((f) => f.role === 'sent' && f.accountId === 1)!;
      const before = (await c.listMessages(sent.id, null, 100, 0, null)).length;
      const draft = { accountId: 1, to: 'a@example.org', subject: 'Hi', html: '<p>x</p>', sendAt: Math.floor(Date.now() / 1000) + 10 };
      const kept = await c.sendMessage(draft);
      const cancelled = await c.sendMessage(draft);
      expect(await c.cancelSend(cancelled)).toBe(true);
      await vi.advanceTimersByTimeAsync(11_000);
      expect(await c.cancelSend(kept)).toBe(false);
      expect((await c.listMessages(sent.id, null, 100, 0, null)).length).toBe(before + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('lists at most 500 and refuses a filter the core does not know', async () => {
    const c = backend();
    const inbox = (await c.listFolders()).find((f) => f.role === 'inbox' && f.accountId === 1)!;
    expect((await c.listMessages(inbox.id, null, 100, 0, 'unread')).every((m) => m.unread)).toBe(true);
    for (const only of ['bogus', 'other', '']) {
      await expect(c.listMessages(inbox.id, null, 100, 0, only)).rejects.toBe(
        'A list can be narrowed only to "unread" or "flagged" messages.');
    }
  });

  it('blocks a sender into the setting and Junk', async () => {
    const c = backend();
    const changes: number[] = [];
    c.onChanged((a) => changes.push(a));
    const all = await c.listMessages(-1, null, 100, 0, null);
    const paper = all.find((m) => m.fromAddress.startsWith('news@paperleaf'))!;
    const ops = await c.blockSender(paper.id, true);
    expect(ops.length).toBe(1);
    expect(await c.getSetting('blocked_senders')).toBe('["@paperleaf-books.com"]');
    expect((await c.getMessage(paper.id)).folderName).toBe('Junk');
    // A second sender is appended to the JSON array, and blocking again adds nothing.
    const aino = all.find((m) => m.fromAddress === 'aino@virtanen.fi')!;
    await c.blockSender(aino.id, false);
    await c.blockSender(aino.id, false);
    expect(await c.getSetting('blocked_senders')).toBe('["@paperleaf-books.com","aino@virtanen.fi"]');
    // One change with 0 for each blocking, also the one that moved nothing.
    await new Promise((r) => setTimeout(r, 0));
    expect(changes).toEqual([0, 0, 0]);
  });

  it('refuses a rule without a name or without anything to match, as the core does', async () => {
    const c = backend();
    const rule = { id: 0, name: 'News', enabled: true, fromContains: '', subjectContains: '', action: 'flag' as const, target: '' };
    await expect(c.saveRule({ ...rule, name: '   ', fromContains: 'a@' })).rejects.toBe('Give the rule a name.');
    await expect(c.saveRule({ ...rule, fromContains: ' ', subjectContains: '' })).rejects.toBe('Add a sender or a subject to match.');
    const id = await c.saveRule({ ...rule, subjectContains: 'digest' });
    expect((await c.listRules()).map((r) => r.id)).toContain(id);
  });

  it('reports sample progress with ?syncerror and an offer with ?update', async () => {
    const c = backend('?syncerror&update');
    const seen: string[] = [];
    c.onProgress((p) => seen.push(p.phase));
    await new Promise((r) => setTimeout(r, 10));
    expect(seen.sort()).toEqual(['error', 'headers', 'idle']);
    expect((await c.updateStatus())?.version).toBeTruthy();
  });
});
