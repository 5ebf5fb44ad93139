// Paging the message list through the command client over a stand-in bridge
// whose list pages stay unanswered until the test answers them.
import { describe, expect, it } from 'vitest';
import { createClient } from '../src/api/client';
import type { Transport } from '../src/api/bridge';
import { createAppStore } from '../src/store/app';
import { account, deferred, folder, row } from './fakeClient';

const flush = () => new Promise((r) => setTimeout(r, 0));

function setup(total: number) {
  const messages = Array.from({ length: total }, (_, i) => row(i + 1));
  const pages: { args: Record<string, any>; answer: (fail?: boolean) => void }[] = [];
  const transport: Transport = {
    invoke: async (cmd, args) => {
      switch (cmd) {
        case 'list_accounts': return [account(1)];
        case 'list_folders': return [folder(1, 1, 'inbox', 'Inbox'), folder(2, 1, 'archive', 'Archive')];
        case 'list_messages': {
          const rows = messages.slice(args.offset as number, (args.offset as number) + (args.limit as number));
          if (args.offset === 0) return rows;
          const d = deferred<unknown>();
          pages.push({ args, answer: (fail) => (fail ? d.reject('The store is busy.') : d.resolve(rows)) });
          return d.promise;
        }
        case 'list_pinned': case 'list_drafts': return [];
        default: return null;
      }
    },
    listen: async () => () => {},
  };
  const store = createAppStore({ client: createClient(transport, true), nextFrame: (cb) => cb(), search: () => '' });
  return { store, s: () => store.getState(), pages };
}

describe('paging', () => {
  it('asks once while a page is on its way, keeps its answer, then asks for the next position', async () => {
    const { s, pages } = setup(250);
    await s().refresh();
    expect(s().items).toHaveLength(100);
    // Scroll events near the end, each asking for more.
    const asked = [s().loadMore(), s().loadMore(), s().loadMore()];
    await flush();
    expect(pages.map((p) => p.args.offset)).toEqual([100]);
    pages[0].answer();
    await Promise.all(asked);
    expect(s().items.map((m) => m.id)).toEqual(Array.from({ length: 200 }, (_, i) => i + 1));
    void s().loadMore();
    void s().loadMore();
    await flush();
    expect(pages.map((p) => p.args.offset)).toEqual([100, 200]);
    pages[1].answer();
    await flush();
    expect(s().items).toHaveLength(250);
    expect(s().hasMore).toBe(false);
  });

  it('asks again at the same position after a failed page', async () => {
    const { s, pages } = setup(250);
    await s().refresh();
    const first = s().loadMore();
    await flush();
    pages[0].answer(true);
    await first;
    expect(s().items).toHaveLength(100);
    void s().loadMore();
    await flush();
    expect(pages.map((p) => p.args.offset)).toEqual([100, 100]);
    pages[1].answer();
    await flush();
    expect(s().items).toHaveLength(200);
  });

  it('drops a page that arrives after the list was loaded anew', async () => {
    const { s, pages } = setup(250);
    await s().refresh();
    const late = s().loadMore();
    await flush();
    await s().setOnly('unread');
    pages[0].answer();
    await late;
    expect(s().items.map((m) => m.id)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    // The reloaded list pages on from its own start.
    void s().loadMore();
    await flush();
    expect(pages).toHaveLength(2);
    expect(pages[1].args).toMatchObject({ offset: 100, only: 'unread' });
  });
});
