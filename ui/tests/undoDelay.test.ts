// The undo delay as the page reads it: the core's rule, for the send time, the
// notice's duration and the refusal of a value neither side could read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore, noticeDuration } from '../src/store/app';
import { newDraft } from '../src/store/draft';
import { readUndoSeconds, UNDO_REFUSED } from '../src/store/undoDelay';
import { account, fakeClient, folder } from './fakeClient';

function setup() {
  const fake = fakeClient({ accounts: [account(1)], folders: [folder(1, 1, 'inbox', 'Inbox')] });
  const c = fake.client as any;
  c.sendMessage = vi.fn(async () => 900);
  c.deleteDraft = vi.fn(async () => null);
  const store = createAppStore({ client: fake.client, nextFrame: (cb) => cb() });
  return { store, client: c };
}

const NOW = new Date('2026-12-14T17:00:00Z');
const nowSeconds = NOW.getTime() / 1000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

// [stored text, seconds read (null: unreadable, the delay is 10 s)]
const STORED: [string | undefined, number | null][] = [
  [undefined, null], ['0', 0], ['5', 5], ['10', 10], ['30', 30], ['7', 7], ['010', 10], ['86400', 86_400],
  // Texts a number reader takes, or the core's reader used to: none is a delay here or there.
  ['86401', null], ['100000', null], ['0x1e', null], ['0X10', null], ['1e2', null], ['30.0', null], ['7.5', null],
  ['-3', null], ['+30', null], [' 30', null], ['30 ', null], ['', null], ['Infinity', null], ['0b11', null],
  ['\u0663\u0660', null], ['0000030', null],
];

describe('the undo delay', () => {
  it.each(STORED)('stored %j reads as %j', (stored, seconds) => {
    if (stored !== undefined) expect(readUndoSeconds(stored)).toBe(seconds);
    const settings: Record<string, string> = stored === undefined ? {} : { undo_seconds: stored };
    const delay = seconds ?? 10;
    // A move's Undo notice stays for the delay, at least 7 s.
    expect(noticeDuration(settings, true)).toBe(Math.max(7, delay) * 1000);
  });

  it.each(STORED)('a message sent with %j stored waits the same delay', async (stored, seconds) => {
    const { store, client } = setup();
    store.setState({ settings: stored === undefined ? {} : { undo_seconds: stored } });
    await store.getState().send(newDraft(1, { to: 'a@x.org', html: '<p>Hi</p>' }));
    expect(client.sendMessage.mock.calls[0][0].sendAt).toBe(nowSeconds + (seconds ?? 10));
  });

  it('is refused when set to a value that cannot be read back, before it is shown or sent to the core', async () => {
    const { store, client } = setup();
    store.setState({ settings: { undo_seconds: '30' } });
    for (const value of ['86401', '0x1e', '1e3', ' 5', '', '5x8e6,85']) {
      await expect(store.getState().setSetting('undo_seconds', value)).rejects.toThrow(UNDO_REFUSED);
    }
    expect(store.getState().settings.undo_seconds).toBe('30');
    expect(client.setSetting).not.toHaveBeenCalled();
    await store.getState().setSetting('undo_seconds', '5');
    expect(client.setSetting).toHaveBeenCalledWith('undo_seconds', '5');
    expect(store.getState().settings.undo_seconds).toBe('5');
  });
});
