import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ALL_INBOXES, createAppStore, nextAfterRemoval, nextInOrder, noticeDuration, visibleOrder, type SelectNotes,
} from '../src/store/app';
import { DetailCache } from '../src/store/cache';
import { isTwelveHour, setTwelveHour } from '../src/lib/format';
import { account, deferred, detailOf, fakeClient, folder, row } from './fakeClient';

const flush = () => new Promise((r) => setTimeout(r, 0));

function setup(data: Parameters<typeof fakeClient>[0] = {}, selectNotes?: SelectNotes, search = '') {
  const fake = fakeClient(data);
  const store = createAppStore({ client: fake.client, selectNotes, nextFrame: (cb) => cb(), search: () => search });
  return { ...fake, store, s: () => store.getState() };
}

const rows = (n: number, over: (i: number) => object = () => ({})) =>
  Array.from({ length: n }, (_, i) => row(i + 1, over(i + 1)));

afterEach(() => {
  vi.useRealTimers();
  setTwelveHour(false);
});

describe('folders and refresh', () => {
  it('with no account there is no folder and no list', async () => {
    const { s } = setup({ accounts: [], folders: [] });
    await s().refresh();
    expect(s().folderId).toBeNull();
    expect(s().items).toEqual([]);
    await s().refresh();
    expect(s().folderId).toBeNull();
  });

  it('falls back to the first inbox when the chosen folder disappears', async () => {
    const { s, data } = setup({ folders: [folder(1, 1, 'custom'), folder(5, 1, 'inbox'), folder(6, 1, 'inbox')] });
    await s().refresh();
    expect(s().folderId).toBe(5);
    await s().selectFolder(1);
    data.folders = data.folders.filter((f) => f.id !== 1);
    await s().refresh();
    expect(s().folderId).toBe(5);
  });

  it('keeps All inboxes through refreshes while an account exists', async () => {
    const { s, data } = setup();
    await s().refresh();
    await s().selectFolder(ALL_INBOXES);
    await s().refresh();
    expect(s().folderId).toBe(ALL_INBOXES);
    data.accounts = [];
    data.folders = [];
    await s().refresh();
    expect(s().folderId).toBeNull();
  });

  it('knows whether a further page may exist and appends it', async () => {
    const { s, data, client } = setup({ messages: rows(150) });
    await s().refresh();
    expect(s().items).toHaveLength(100);
    expect(s().hasMore).toBe(true);
    await s().loadMore();
    expect(s().items).toHaveLength(150);
    expect(s().hasMore).toBe(false);
    expect(client.listMessages).toHaveBeenLastCalledWith(1, null, 100, 100, null);
    data.messages = rows(160);
    await s().refresh();
    expect(client.listMessages).toHaveBeenLastCalledWith(1, null, 150, 0, null);
  });

  it.each([
    ['all', null, null],
    ['unread', null, 'unread'],
    ['flagged', null, 'flagged'],
    ['other', false, null],
  ] as const)('filter %s asks with focus %s and state %s', async (only, focused, state) => {
    const { s, client } = setup();
    await s().refresh();
    await s().setOnly(only);
    expect(client.listMessages).toHaveBeenLastCalledWith(1, focused, 100, 0, state);
    expect(client.listPinned).toHaveBeenLastCalledWith(1, focused);
  });

  it('applies only the latest list answer', async () => {
    const { s, client, data } = setup({ messages: rows(3) });
    await s().refresh();
    const late = deferred<any>();
    client.listMessages.mockImplementationOnce(() => late.promise);
    const first = s().setOnly('unread');
    data.messages = rows(2);
    await s().setOnly('flagged');
    late.resolve(rows(1));
    await first;
    expect(s().items.map((m) => m.id)).toEqual([1, 2]);
  });
});

describe('removal and undo', () => {
  const order = [1, 2, 3, 4];
  it.each([
    ['opens the next below', 2, [2], 3],
    ['skips removed ones below', 2, [2, 3], 4],
    ['takes the one above after the last', 4, [4], 3],
    ['nearest above when all below go', 2, [2, 3, 4], 1],
    ['none when everything goes', 2, [1, 2, 3, 4], null],
  ])('%s', (_name, open, removed, want) => {
    expect(nextAfterRemoval(order, open, new Set(removed))).toBe(want);
  });

  it('deleting the open message opens the next, and the last one opens the one above', async () => {
    const { s, data } = setup({ messages: rows(3) });
    await s().refresh();
    await s().selectMessage(2);
    data.messages = data.messages.filter((m) => m.id !== 2);
    await s().deleteMessages([2]);
    expect(s().messageId).toBe(3);
    await s().deleteMessages([3]);
    expect(s().messageId).toBe(1);
    await s().deleteMessages([1]);
    expect(s().messageId).toBeNull();
    expect(s().detail).toBeNull();
  });

  it('shows the count and verb, and Undo reports whether it was in time', async () => {
    const { s, client } = setup({ messages: rows(4) });
    await s().refresh();
    await s().moveMessages([1, 2, 3], { role: 'archive' });
    expect(s().toast?.text).toBe('3 messages archived');
    expect(s().toast?.action?.label).toBe('Undo');
    expect(s().items.map((m) => m.id)).toEqual([4]);

    client.undoMoves.mockResolvedValueOnce(2);
    s().toast!.action!.run();
    await flush();
    expect(client.undoMoves).toHaveBeenCalledWith([1001, 1002, 1003]);
    expect(s().toast?.text).toBe('Too late to undo: the change has already reached the mail server.');

    await s().moveMessages([4], { folderId: 2 });
    expect(s().toast?.text).toBe('1 message moved');
    s().toast!.action!.run();
    await flush();
    expect(s().toast?.text).toBe('Undone');
  });

  it('a refused move shows the sentence and reloads the rows', async () => {
    const { s, client } = setup({ messages: rows(2) });
    await s().refresh();
    client.deleteMessages.mockRejectedValueOnce('The mail server is not reachable.');
    await s().deleteMessages([1]);
    expect(s().toast?.text).toBe('The mail server is not reachable.');
    expect(s().items.map((m) => m.id)).toEqual([1, 2]);
  });

  it('a move without queued operations offers no Undo', async () => {
    const { s, client } = setup({ messages: rows(2) });
    await s().refresh();
    client.moveMessages.mockResolvedValueOnce([]);
    await s().moveMessages([1], { role: 'trash' });
    expect(s().toast).toMatchObject({ text: '1 message moved', action: null });
  });

  it('sweep removes every row of the sender and counts them', async () => {
    const { s } = setup({
      messages: rows(5, (i) => (i % 2 ? { fromAddress: 'same@example.org' } : {})),
    });
    await s().refresh();
    await s().sweep(1);
    expect(s().items.map((m) => m.id)).toEqual([2, 4]);
    expect(s().toast?.text).toBe('3 messages deleted');
  });

  it('blocking a whole domain removes its rows and those of its subdomains from an inbox', async () => {
    const { s, client } = setup({
      messages: [
        row(1, { fromAddress: 'a@shop.example' }),
        row(2, { fromAddress: 'b@mail.shop.example' }),
        row(3, { fromAddress: 'c@othershop.example' }),
        row(4, { fromAddress: 'A@SHOP.EXAMPLE' }),
      ],
    });
    await s().refresh();
    client.blockSender.mockImplementationOnce(async () => {
      expect(s().items.map((m) => m.id)).toEqual([3]);
      return [77];
    });
    await s().blockSender(1, true);
    expect(client.blockSender).toHaveBeenCalledWith(1, true);
    expect(s().toast?.text).toBe('Blocked everyone at shop.example. Their mail now goes to Junk. Unblock in Settings, Privacy.');
    expect(s().toast?.action?.label).toBe('Undo move');
  });

  it('blocking one sender matches the address ignoring case', async () => {
    const { s, client } = setup({
      messages: [row(1, { fromAddress: 'a@shop.example' }), row(2, { fromAddress: 'A@Shop.Example' }), row(3)],
    });
    await s().refresh();
    client.blockSender.mockImplementationOnce(async () => {
      expect(s().items.map((m) => m.id)).toEqual([3]);
      return [];
    });
    await s().blockSender(1, false);
    expect(s().toast).toMatchObject({
      text: 'Blocked a@shop.example. Their mail now goes to Junk. Unblock in Settings, Privacy.', action: null,
    });
  });
});

describe('notices', () => {
  beforeEach(() => vi.useFakeTimers());

  it.each([
    [{}, false, 7000],
    [{}, true, 10_000],
    [{ undo_seconds: '30' }, true, 30_000],
    [{ undo_seconds: '0' }, true, 7000],
    [{ undo_seconds: '5' }, true, 7000],
  ])('with settings %o and action %s it stays %i ms', (settings, withAction, ms) => {
    expect(noticeDuration(settings, withAction)).toBe(ms);
    const { s, store } = setup();
    store.setState({ settings });
    s().showToast('Hello', withAction ? { label: 'Undo', run: () => {} } : null);
    vi.advanceTimersByTime(ms - 1);
    expect(s().toast?.text).toBe('Hello');
    vi.advanceTimersByTime(1);
    expect(s().toast).toBeNull();
  });

  it('keeps a countdown notice until its "Sending…" has been shown', () => {
    expect(noticeDuration({}, true, 1_000_000 + 10_000, 1_000_000)).toBe(11_500);
    expect(noticeDuration({ undo_seconds: '30' }, true, 1_000_000 + 10_000, 1_000_000)).toBe(30_000);
    expect(noticeDuration({}, true, 1_000_000 + 60_000, 1_000_000)).toBe(61_500);
  });

  it('a new notice replaces the old one and restarts the time', () => {
    const { s } = setup();
    s().showToast('one');
    vi.advanceTimersByTime(5000);
    s().showToast('two');
    expect(s().toast).toMatchObject({ id: 2, text: 'two' });
    vi.advanceTimersByTime(5000);
    expect(s().toast?.text).toBe('two');
    s().dismissToast();
    expect(s().toast).toBeNull();
  });

  it('says which message could not be sent or saved in Sent', async () => {
    vi.useRealTimers();
    const { s, emit } = setup();
    await s().init();
    emit('send-failed', { id: 1, subject: '', error: 'Connection refused.' });
    expect(s().toast?.text).toBe('"(no subject)" could not be sent and will be retried. Connection refused.');
    emit('sent-copy-failed', { id: 2, subject: 'Hi', error: 'No Sent folder.' });
    expect(s().toast?.text).toBe('"Hi" was sent, but no copy could be saved in Sent. No Sent folder.');
  });
});

describe('debounces', () => {
  beforeEach(() => vi.useFakeTimers());

  it('a burst of mail-changed events refreshes once, 250 ms after the last', async () => {
    const { s, client, emit } = setup();
    await s().init();
    client.listAccounts.mockClear();
    emit('mail-changed', 1);
    await vi.advanceTimersByTimeAsync(200);
    emit('mail-changed', 2);
    await vi.advanceTimersByTimeAsync(249);
    expect(client.listAccounts).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(client.listAccounts).toHaveBeenCalledTimes(1);
  });

  it('typing searches 150 ms after the last key; clearing restores the folder', async () => {
    const { s, client } = setup({ messages: [row(1, { subject: 'ab c' }), row(2)] });
    await s().refresh();
    await s().selectMessage(2);
    s().setQuery('a');
    await vi.advanceTimersByTimeAsync(100);
    s().setQuery('ab');
    await vi.advanceTimersByTimeAsync(149);
    expect(client.search).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(client.search).toHaveBeenCalledTimes(1);
    expect(client.search).toHaveBeenCalledWith('ab', expect.objectContaining({ date: 'any' }));
    expect(s().items.map((m) => m.id)).toEqual([1]);
    expect(visibleOrder(s()).map((m) => m.id)).toEqual([1]);

    await s().setFilters({ hasAttachment: true });
    s().setQuery('  ');
    expect(s().messageId).toBeNull();
    expect(s().filters.hasAttachment).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(s().items.map((m) => m.id)).toEqual([1, 2]);
  });
});

describe('opening messages', () => {
  it('the answer of an earlier selection never replaces a later one', async () => {
    const { s, client } = setup({ messages: rows(3) });
    await s().refresh();
    await flush();
    const slow = deferred<any>();
    client.getMessage.mockImplementationOnce(() => slow.promise);
    const first = s().selectMessage(3);
    await s().selectMessage(2);
    slow.resolve(detailOf(row(3, { subject: 'late' })));
    await first;
    expect(s().messageId).toBe(2);
    expect(s().detail?.id).toBe(2);
  });

  it('shows the cached detail at once with the row flags laid over, marks it read and shows failures', async () => {
    const { s, client, data } = setup({ messages: [row(1, { unread: true }), row(2)] });
    await s().refresh();
    await flush();
    await flush();
    data.messages[0] = { ...data.messages[0], flagged: true };
    await s().refresh();
    const pending = s().selectMessage(1);
    expect(s().detail).toMatchObject({ id: 1, flagged: true });
    await pending;
    expect(client.setFlags).toHaveBeenCalledWith(1, { unread: false });
    expect(s().items[0].unread).toBe(false);

    client.getMessage.mockRejectedValueOnce('This message no longer exists.');
    await s().selectMessage(7);
    expect(s().detailError).toBe('This message no longer exists.');
  });

  it('keeps the cached detail when its fresh load matches, and takes the load when it differs', async () => {
    const { s, data } = setup({ messages: rows(2) });
    await s().refresh();
    await flush();
    await flush();
    const pending = s().selectMessage(2);
    const shown = s().detail;
    await pending;
    expect(s().detail).toBe(shown);

    data.messages[0] = { ...data.messages[0], subject: 'Changed on the server' };
    const again = s().selectMessage(1);
    expect(s().detail?.subject).not.toBe('Changed on the server');
    await again;
    expect(s().detail?.subject).toBe('Changed on the server');
  });

  it('a refused flag change is logged and the screen reloaded', async () => {
    const { s, client } = setup({ messages: rows(1) });
    await s().refresh();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    client.setFlags.mockRejectedValueOnce('no');
    client.listAccounts.mockClear();
    await s().setFlags(1, { flagged: true });
    expect(log).toHaveBeenCalledWith('set_flags failed', 'no');
    expect(client.listAccounts).toHaveBeenCalled();
    log.mockRestore();
  });

  it('names as next the message a step down opens: the first while none is open, pinned first, none after the last', async () => {
    const { s } = setup({ messages: rows(5, (i) => ({ pinned: i === 4 })) });
    await s().refresh();
    expect(nextInOrder(s())).toBe(4);
    for (const [open, next] of [[4, 1], [3, 5], [5, null]] as const) {
      await s().selectMessage(open);
      expect(nextInOrder(s())).toBe(next);
      await s().step(1);
      expect(s().messageId).toBe(next ?? open);
    }
  });

  it('selects by toggle and by range in the visible order, pinned first', async () => {
    const { s } = setup({ messages: rows(5, (i) => ({ pinned: i === 4 })) });
    await s().refresh();
    expect(visibleOrder(s()).map((m) => m.id)).toEqual([4, 1, 2, 3, 5]);
    await s().selectMessage(1);
    await s().selectMessage(3, 'range');
    expect(s().selected).toEqual([1, 2, 3]);
    await s().selectMessage(2, 'toggle');
    expect(s().selected).toEqual([1, 3]);
    expect(s().targets()).toEqual([1, 3]);
    s().step(-1);
    expect(s().messageId).toBe(4);
    s().step(-1);
    expect(s().messageId).toBe(4);
  });

  it('prefetches one at a time and shares a load with an opening', async () => {
    const { s, client } = setup({ messages: rows(20) });
    await s().refresh();
    for (let i = 0; i < 20; i++) await flush();
    expect(client.getMessage.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    client.getMessage.mockClear();
    const gate = deferred<any>();
    client.getMessage.mockImplementationOnce(() => gate.promise);
    s().prefetch(15);
    await flush();
    const opening = s().selectMessage(15);
    gate.resolve(detailOf(row(15)));
    await opening;
    expect(client.getMessage.mock.calls.filter((c) => c[0] === 15)).toHaveLength(1);
  });
});

describe('detail cache', () => {
  it('drops the entry loaded longest ago, and a reload moves an entry only once it finishes', async () => {
    const gates = new Map<number, ReturnType<typeof deferred<any>>>();
    let hold = false;
    const cache = new DetailCache(async (id) => {
      if (hold) {
        const g = deferred<any>();
        gates.set(id, g);
        return g.promise;
      }
      return { detail: detailOf(row(id)), thread: [] };
    });
    for (let id = 1; id <= 300; id++) await cache.fetch(id);
    hold = true;
    const reload = cache.fetch(1);
    expect(cache.fetch(1)).toBe(reload);
    expect(cache.ids()[0]).toBe(1);
    gates.get(1)!.resolve({ detail: detailOf(row(1)), thread: [] });
    await reload;
    expect(cache.ids()[0]).toBe(2);
    hold = false;
    await cache.fetch(301);
    expect(cache.size).toBe(300);
    expect(cache.has(2)).toBe(false);
    expect(cache.has(1)).toBe(true);
  });
});

describe('init and preferences', () => {
  it('shows the welcome screens to a new installation and marks one with accounts as onboarded', async () => {
    const fresh = setup({ accounts: [], folders: [] });
    await fresh.s().init();
    expect(fresh.s()).toMatchObject({ ready: true, welcome: true });
    expect(fresh.client.setSetting).not.toHaveBeenCalledWith('onboarded', 'yes');
    expect(fresh.client.markReady).toHaveBeenCalledTimes(1);

    const existing = setup();
    await existing.s().init();
    await existing.s().init();
    expect(existing.s().welcome).toBe(false);
    expect(existing.client.setSetting).toHaveBeenCalledWith('onboarded', 'yes');
    expect(existing.client.listAccounts).toHaveBeenCalledTimes(1);
  });

  it('fetches bodies ahead only after the first screen has been drawn', async () => {
    const fake = fakeClient({ messages: rows(5) });
    const frames: (() => void)[] = [];
    const store = createAppStore({ client: fake.client, nextFrame: (cb) => frames.push(cb), search: () => '' });
    await store.getState().init();
    for (let i = 0; i < 10; i++) await flush();
    expect(store.getState().items).toHaveLength(5);
    expect(fake.client.getMessage).not.toHaveBeenCalled();
    while (frames.length) frames.shift()!();
    for (let i = 0; i < 20; i++) await flush();
    expect(fake.client.markReady).toHaveBeenCalledTimes(1);
    expect(fake.client.getMessage.mock.calls.map((c) => c[0])).toEqual([1, 2, 3, 4, 5]);
  });

  it('asks for notes with the running and seen versions and records the version otherwise', async () => {
    const select = vi.fn<SelectNotes>((running) => (running === '0.2.0' ? { version: '0.2.0' } : null));
    const info = { version: '0.2.0', schemaVersion: 9, dataDir: '', cipher: '', systemFont: 'Cantarell', systemFontLight: true };
    const a = setup({ settings: { seen_version: '0.1.0', onboarded: 'yes' } }, select);
    a.client.appInfo.mockResolvedValueOnce(info);
    await a.s().init();
    expect(select).toHaveBeenCalledWith('0.2.0', '0.1.0', false);
    expect(a.s().whatsNew).toEqual({ version: '0.2.0' });
    expect(a.s().systemFont).toEqual({ family: 'Cantarell', light: true });
    a.s().dismissWhatsNew();
    expect(a.client.setSetting).toHaveBeenCalledWith('seen_version', '0.2.0');

    const b = setup({ settings: { seen_version: '0.1.0', onboarded: 'yes' } }, () => null);
    b.client.appInfo.mockResolvedValueOnce({ ...info, version: '0.3.0' });
    await b.s().init();
    expect(b.client.setSetting).toHaveBeenCalledWith('seen_version', '0.3.0');

    const c = setup({}, select, '?whatsnew');
    c.client.real = false;
    await c.s().init();
    expect(select).toHaveBeenLastCalledWith('0.1.4', '0.1.3', false);

    const failing = setup({}, select);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    failing.client.appInfo.mockRejectedValueOnce('no');
    await failing.s().init();
    expect(log).toHaveBeenCalledWith('app_info failed', 'no');
    expect(failing.s().ready).toBe(true);
    log.mockRestore();
  });

  it('reads the signature defaults again when an account is removed or added, not when reordered', async () => {
    const { s, client, data } = setup({ accounts: [account(1), account(2)] });
    const held = [{ accountId: 2, newId: 5, replyId: 5 }];
    client.signatureDefaults.mockImplementation(async () => held.filter((d) => data.accounts.some((a) => a.id === d.accountId)) as any);
    await s().init();
    expect(s().signatureDefaults).toEqual(held);

    data.accounts = [account(1)];
    await s().refresh();
    expect(s().signatureDefaults).toEqual([]);
    held.length = 0;
    data.accounts = [account(2), account(1)];
    await s().refresh();
    expect(s().signatureDefaults).toEqual([]);

    const reads = client.signatureDefaults.mock.calls.length;
    data.accounts = [account(1), account(2)];
    await s().refresh();
    expect(client.signatureDefaults).toHaveBeenCalledTimes(reads);
  });

  it('reads the 23 keys, switches the clock and reloads the list when focused_inbox changes', async () => {
    const { s, client, data, store } = setup({ settings: { time_format: '12', theme: 'dark' } });
    await s().refresh();
    await s().loadPreferences();
    expect(client.getSetting).toHaveBeenCalledTimes(23);
    expect(s().settings).toEqual({ time_format: '12', theme: 'dark' });
    expect(isTwelveHour()).toBe(true);
    client.listMessages.mockClear();
    await s().loadPreferences();
    expect(client.listMessages).not.toHaveBeenCalled();
    data.settings.focused_inbox = 'off';
    await s().loadPreferences();
    expect(client.listMessages).toHaveBeenCalledTimes(1);

    // What redraws on the new settings (the open message's date) already
    // formats with the new clock.
    const seen: boolean[] = [];
    const stop = store.subscribe(() => seen.push(isTwelveHour()));
    await s().setSetting('time_format', '24');
    stop();
    expect(seen[0]).toBe(false);
    expect(isTwelveHour()).toBe(false);
    expect(client.listMessages).toHaveBeenCalledTimes(2);
    client.setSetting.mockRejectedValueOnce('Disk full.');
    await expect(s().setSetting('theme', 'light')).rejects.toBe('Disk full.');
  });

  it('keeps progress per account and follows update offers', async () => {
    const { s, emit } = setup();
    await s().init();
    emit('sync-progress', { accountId: 2, phase: 'headers', done: 1, total: 9, message: '' });
    emit('sync-progress', { accountId: 2, phase: 'idle', done: 0, total: 0, message: '' });
    emit('sync-progress', { accountId: 3, phase: 'error', done: 0, total: 0, message: 'x' });
    expect(Object.keys(s().progress)).toEqual(['2', '3']);
    expect(s().progress[2].phase).toBe('idle');
    emit('update-available', { version: '1', notes: '', how: 'download', package: '' });
    expect(s().update?.version).toBe('1');
  });

  it('leaves out drafts whose content is not JSON', async () => {
    const { s, client } = setup();
    client.listDrafts.mockResolvedValueOnce([
      { id: 1, accountId: 1, content: '{"to":"a@b.c","subject":"x"}', updatedAt: 5 },
      { id: 2, accountId: 1, content: '{oops', updatedAt: 6 },
    ]);
    await s().refresh();
    expect(s().drafts).toEqual([{ to: 'a@b.c', subject: 'x', id: 1, accountId: 1, updatedAt: 5 }]);
  });
});

describe('other actions', () => {
  it.each([
    ['posted', 'Unsubscribe request sent to Sender 1.'],
    ['mailed', 'An unsubscribe message is on its way to Sender 1.'],
    ['opened', "The sender's unsubscribe page is open in your browser."],
  ])('unsubscribe answered %s', async (answer, text) => {
    const { s, client } = setup({ messages: rows(1) });
    await s().refresh();
    await s().selectMessage(1);
    client.unsubscribe.mockResolvedValueOnce(answer);
    await s().unsubscribe();
    expect(s().toast?.text).toBe(text);
  });

  it.each([[0, 'The server found nothing more.'], [1, '1 more message downloaded from the server.'],
    [5, '5 more messages downloaded from the server.']])('server search finding %i', async (n, text) => {
    const { s, client } = setup();
    client.searchServer.mockResolvedValueOnce(n);
    await s().searchServer();
    expect(s().toast?.text).toBe(text);
  });

  it('snoozing removes the row and Undo wakes it', async () => {
    const { s, client } = setup({ messages: rows(2) });
    await s().refresh();
    await s().snooze(1, 2_000_000_000);
    expect(s().items.map((m) => m.id)).toEqual([2]);
    expect(s().toast?.text).toBe('Snoozed. It returns to the top of the folder, unread.');
    s().toast!.action!.run();
    await flush();
    expect(client.snooze).toHaveBeenLastCalledWith(1, null);
  });

  it('favourites flip at once and come back on a refusal', async () => {
    const { s, client } = setup();
    await s().refresh();
    const inbox = s().folders[0];
    const gate = deferred<null>();
    client.setFavorite.mockImplementationOnce(() => gate.promise);
    const p = s().toggleFavorite(inbox);
    expect(s().folders[0].favorite).toBe(true);
    gate.reject('Nope.');
    await p;
    expect(s().toast?.text).toBe('Nope.');
    expect(s().folders[0].favorite).toBe(false);
  });

  it('marks All inboxes read under its own name', async () => {
    const { s, client } = setup({ accounts: [account(1)], folders: [folder(1, 1, 'inbox', 'Inbox')] });
    await s().refresh();
    await s().markFolderRead({ ...s().folders[0], id: ALL_INBOXES, name: 'All inboxes' });
    expect(client.markFolderRead).toHaveBeenCalledWith(-1);
    expect(s().toast?.text).toBe('Everything in All inboxes is marked as read.');
  });
});
