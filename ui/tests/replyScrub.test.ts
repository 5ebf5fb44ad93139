// @vitest-environment jsdom
// A reply asked for before the reading pane's scrub has loaded: its own file,
// so the scrub is not yet loaded when it starts.
import { describe, expect, it } from 'vitest';
import { createAppStore } from '../src/store/app';
import { replyScrubLoaded } from '../src/store/replyScrub';
import { account, detailOf, fakeClient, row } from './fakeClient';

describe('a reply before the quote\'s scrub has loaded', () => {
  it('opens once the scrub is there, with the quote scrubbed; a forward needs no scrub and opens at once', async () => {
    const { client } = fakeClient({ accounts: [account(1)] });
    const store = createAppStore({ client, nextFrame: (cb) => cb() });
    const detail = {
      ...detailOf(row(5, { accountId: 1, fromName: 'Ann', fromAddress: 'ann@x.org', subject: 'Lunch' })),
      html: '<p>Hi</p><img src="https://t.example/p.gif" width="1" height="1">',
    };
    store.setState({ accounts: [account(1)], detail });
    expect(replyScrubLoaded()).toBe(false);

    store.getState().reply('forward');
    expect(store.getState().draft?.subject).toBe('Fw: Lunch');
    store.setState({ draft: null });

    store.getState().reply('reply');
    expect(store.getState().draft).toBeNull();
    await expect.poll(() => store.getState().draft, { timeout: 20_000 }).not.toBeNull();
    expect(store.getState().draft!.quote).toMatch(/<blockquote style="[^"]*"><p>Hi<\/p><\/blockquote>$/);
  });
});
