// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from '../src/store/app';
import type { SeenPictures } from '../src/store/compose';
import { newDraft } from '../src/store/draft';
import { frameDocument } from '../src/mail/frameDocument';
import { loadReplyScrub } from '../src/store/replyScrub';
import type { MessageDetail, Signature } from '../src/api/types';
import { account, detailOf, fakeClient, folder, row } from './fakeClient';
import heldFixture from './fixtures/held-send.json';

function setup(over: Parameters<typeof fakeClient>[0] = {}, seenPictures?: SeenPictures) {
  const fake = fakeClient({
    accounts: [account(1), account(2)],
    folders: [folder(1, 1, 'inbox', 'Inbox'), folder(11, 2, 'inbox', 'Inbox'), folder(12, 2, 'drafts', 'Drafts')],
    ...over,
  });
  let nextId = 40;
  const c = fake.client as any;
  c.sendMessage = vi.fn(async () => 900);
  c.cancelSend = vi.fn(async () => true);
  c.saveDraft = vi.fn(async (id: number | null) => id ?? nextId++);
  c.deleteDraft = vi.fn(async () => null);
  c.openLink = vi.fn(async () => null);
  const store = createAppStore({ client: fake.client, nextFrame: (cb) => cb(), seenPictures });
  return { store, client: c, fake };
}

const message = (over: Partial<MessageDetail> = {}): MessageDetail => ({
  ...detailOf(row(5, { accountId: 2, fromName: 'Ann', fromAddress: 'ann@x.org', subject: 'Lunch', to: 'me' })),
  messageIdHeader: 'm5@x.org', references: 'm1@x.org', html: '<p>Hi</p>', ...over,
});

const look = { font: undefined, textSize: undefined, systemFont: { family: 'Cantarell', light: false }, dark: false };

const signature: Signature = { id: 7, name: 'Short', html: '<p>A.</p>', layout: 'text', image: '' };

// The quote's scrub comes with the reading pane, which is open before any reply.
beforeAll(() => loadReplyScrub());
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(new Date(2026, 11, 14, 18, 0, 0));
});
afterEach(() => vi.useRealTimers());

describe('opening the composer', () => {
  it.each([
    ['the current folder\'s account', 11, {}, 2],
    ['the first account in All inboxes', -1, {}, 1],
    ['a given account', 1, { accountId: 2 }, 2],
  ])('uses %s', async (_, folderId, fields, want) => {
    const { store } = setup();
    await store.getState().refresh();
    store.setState({ folderId });
    store.getState().compose(fields);
    expect(store.getState().draft).toMatchObject({ accountId: want, to: '', html: '', quote: '', isReply: false, inReplyTo: null });
  });

  it('opens the add-account dialog when there is no account', () => {
    const { store } = setup({ accounts: [] });
    store.getState().compose();
    expect(store.getState().draft).toBeNull();
    expect(store.getState().dialog).toBe('add-account');
  });

  it('builds reply, reply all and forward from the open message', async () => {
    const { store } = setup();
    await store.getState().refresh();
    const m = message({
      subject: 'RE: Lunch', toAddresses: 'Me <USER2@example.org>, bob@x.org', ccAddresses: 'user2@example.org, ann@x.org, "Doe, Cy" <cy@x.org>',
      attachments: [{ name: 'a.pdf', mimeType: 'application/pdf', size: 10 }, { name: 'b.png', mimeType: 'image/png', size: 20 }],
    });
    store.setState({ detail: m });
    const s = () => store.getState();

    s().reply('reply', '<p>ok</p>');
    expect(s().draft).toMatchObject({
      accountId: 2, isReply: true, to: 'Ann <ann@x.org>', cc: '', subject: 'RE: Lunch', html: '<p>ok</p>',
      inReplyTo: 'm5@x.org', references: 'm1@x.org m5@x.org',
    });
    expect(s().draft!.quote).toMatch(/^<p>On 14 Nov 2023, 23:13, Ann wrote:<\/p><blockquote style=/);

    s().reply('reply-all');
    expect(s().draft).toMatchObject({ to: 'Ann <ann@x.org>, bob@x.org', cc: '"Doe, Cy" <cy@x.org>' });

    s().reply('forward');
    expect(s().draft).toMatchObject({
      subject: 'Fw: RE: Lunch', quote: '', inReplyTo: null, references: null,
      forwarded: { messageId: 5, items: [{ index: 0, name: 'a.pdf', size: 10 }, { index: 1, name: 'b.png', size: 20 }] },
    });
    expect(s().draft!.html).toMatch(/^<p><\/p><p>---------- Forwarded message/);
  });

  it('judges the remote pictures of the quote before a reply opens or a quick reply is sent, and only when it has one', async () => {
    const judged: string[] = [];
    const seenPictures = async (quote: string) => {
      judged.push(quote);
      return quote.replace(/<img src="https:[^>]*>/g, '');
    };
    const { store, client } = setup({}, seenPictures);
    await store.getState().refresh();
    store.setState({ detail: message({ html: '<p>Hi</p><img src="//shop.example/a.png" width="600"><img src="cid:logo">' }) });
    store.getState().reply('reply-all');
    expect(store.getState().draft).toBeNull();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(judged).toHaveLength(1);
    expect(judged[0]).toContain('<img src="https://shop.example/a.png" width="600">');
    expect(store.getState().draft!.quote).toMatch(/<p>Hi<\/p><img src="cid:logo"><\/blockquote>$/);

    await store.getState().quickReply('Thanks');
    expect(judged).toHaveLength(2);
    expect(client.sendMessage.mock.calls[0][0].html).not.toContain('shop.example');

    store.setState({ draft: null, detail: message({ html: '<p>Hi</p><img src="cid:logo">' }) });
    store.getState().reply('reply');
    expect(store.getState().draft!.quote).toMatch(/<img src="cid:logo"><\/blockquote>$/);
    expect(judged).toHaveLength(2);
  });

  // What the pane does while the quote's scrub loads (the message closed,
  // its frame hidden or made anew) does not change the layout it is judged in.
  it('judges the quote in the reading pane as it was when the reply was begun', async () => {
    const panes: (number | null)[] = [];
    const seenPictures: SeenPictures = async (quote, pane) => {
      panes.push(pane?.width ?? null);
      return quote;
    };
    const { store } = setup({}, seenPictures);
    await store.getState().refresh();
    store.setState({ detail: message({ html: '<p>Hi</p><img src="https://shop.example/a.png" width="600">' }) });
    const frame = document.createElement('iframe');
    frame.title = 'Message';
    frame.srcdoc = frameDocument('', false, look, 'http://127.0.0.1/');
    Object.defineProperty(frame, 'clientWidth', { value: 836 });
    document.body.append(frame);

    store.getState().reply('reply-all');
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    const sending = store.getState().quickReply('Thanks');
    frame.remove();
    await sending;
    expect(panes).toEqual([836, 836]);

    store.getState().reply('reply');
    await vi.waitFor(() => expect(panes).toHaveLength(3));
    expect(panes[2]).toBeNull();
  });

  it('does nothing without an open message', () => {
    const { store } = setup();
    store.getState().reply('reply');
    expect(store.getState().draft).toBeNull();
  });

  it('edits a server draft as the local draft the core takes it up as, with its attachments', async () => {
    const { store, client } = setup();
    await store.getState().refresh();
    const content = { to: 'a@x, b@x', cc: 'c@x', bcc: '', subject: 'Lunch', html: '<p>a<br>b</p>', quote: '', ownSignature: '',
      inlineImages: [], attachments: ['/data/returned-attachments/draft-1/0/packing.txt'], inReplyTo: null, references: null, isReply: false };
    client.editDraft = vi.fn(async () => ({ id: 31, accountId: 2, content: JSON.stringify(content), updatedAt: 5 }));
    store.setState({ messageId: 5, selected: [5], detail: message({ attachments: [{ name: 'packing.txt', mimeType: 'text/plain', size: 9 }] }) });
    await store.getState().editDraft();
    expect(client.editDraft).toHaveBeenCalledWith(5);
    expect(store.getState()).toMatchObject({ draft: { ...content, id: 31, accountId: 2 }, messageId: null, detail: null });
    expect(store.getState().drafts.map((d) => d.id)).toEqual([31]);

    client.editDraft = vi.fn(async () => { throw 'This message is no longer a draft on the server.'; });
    store.setState({ draft: null, detail: message() });
    await store.getState().editDraft();
    expect(store.getState().draft).toBeNull();
    expect(store.getState().toast?.text).toBe('This message is no longer a draft on the server.');
  });

  it('opens a local draft and closes the open message', () => {
    const { store } = setup();
    const stored = { ...newDraft(1, { subject: 'kept' }), id: 3, updatedAt: 1 };
    store.setState({ drafts: [stored], messageId: 5, selected: [5], detail: message() });
    store.getState().openDraft(4);
    expect(store.getState().draft).toBeNull();
    store.getState().openDraft(3);
    expect(store.getState()).toMatchObject({ draft: { subject: 'kept', id: 3 }, messageId: null, selected: [], detail: null });
  });

  it('follows links: mail links open the composer, others the browser', async () => {
    const { store, client } = setup();
    await store.getState().refresh();
    store.setState({ detail: message() });
    await store.getState().openLink('https://example.org/');
    expect(client.openLink).toHaveBeenCalledWith('https://example.org/');
    expect(store.getState().draft).toBeNull();
    await store.getState().openLink('mailto:a@x.org?cc=b@x.org&subject=Hello&body=one%0A%0A%20%0A%0Atwo');
    expect(store.getState().draft).toMatchObject({ accountId: 2, to: 'a@x.org', cc: 'b@x.org', subject: 'Hello', html: '<p>one</p><p>two</p>' });
    client.openLink.mockRejectedValueOnce('That address is not allowed.');
    await store.getState().openLink('file:///etc/passwd');
    expect(store.getState().toast?.text).toBe('That address is not allowed.');
  });
});

describe('drafts', () => {
  it('saves a draft to the front of the list and discards it', async () => {
    const { store, client } = setup();
    const old = { ...newDraft(1), id: 40, updatedAt: 1 };
    const other = { ...newDraft(1), id: 8, updatedAt: 1 };
    store.setState({ drafts: [other, old] });
    const id = await store.getState().saveDraft({ ...newDraft(1, { subject: 'x' }), id: 40, messageId: 'srv@x' });
    expect(id).toBe(40);
    expect(client.saveDraft).toHaveBeenCalledWith(40, 1, expect.stringContaining('"subject":"x"'), 'srv@x');
    expect(store.getState().drafts.map((d) => [d.id, d.subject, d.updatedAt])).toEqual([[40, 'x', 1_797_267_600], [8, '', 1]]);

    client.deleteDraft.mockRejectedValueOnce(new Error('disk full'));
    await expect(store.getState().deleteDraft(40)).rejects.toThrow('disk full');
    expect(store.getState().drafts.map((d) => d.id)).toEqual([8]);
  });

  it('passes a failed save to the caller', async () => {
    const { store, client } = setup();
    client.saveDraft.mockRejectedValueOnce('Database is locked.');
    await expect(store.getState().saveDraft(newDraft(1))).rejects.toBe('Database is locked.');
    expect(store.getState().drafts).toEqual([]);
  });
});

describe('messages the outbox holds', () => {
  // The core's "send-held" payload (one of its held_sends entries) and its
  // reopen_send answer: the command table's test checks the fixture against
  // what the core answers, value for value, so the draft is compared with the
  // core's own, the files in the folder it took them back into included.
  const held = heldFixture.heldSends[0];
  const reopened = heldFixture.reopenSend;
  const content = JSON.parse(reopened.content);

  it('says what the core says of a held message and opens it as a draft when asked', async () => {
    const { store, client, fake } = setup();
    client.reopenSend = vi.fn(async () => reopened);
    await store.getState().init();
    fake.emit('send-held', held);
    const toast = store.getState().toast!;
    expect(toast.text).toBe(`"${held.subject}": ${held.error}`);
    expect(toast.action?.label).toBe('Open as draft');
    toast.action!.run();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(client.reopenSend).toHaveBeenCalledWith(held.id);
    expect(store.getState().draft).toMatchObject({ ...content, id: reopened.id, accountId: reopened.accountId });
    expect(store.getState().drafts.map((d) => d.id)).toEqual([reopened.id]);
  });

  it('keeps the notice until the user acts or dismisses it, coming back after any notice shown over it', async () => {
    const { store, client, fake } = setup();
    client.reopenSend = vi.fn(async () => reopened);
    await store.getState().init();
    fake.emit('send-held', held);
    const text = `"${held.subject}": ${held.error}`;
    vi.advanceTimersByTime(30_000);
    expect(store.getState().toast?.text).toBe(text);
    store.getState().showToast('3 messages moved', { label: 'Undo', run: () => {} });
    vi.advanceTimersByTime(10_000);
    expect(store.getState().toast?.text).toBe(text);
    store.getState().showToast('Done');
    store.getState().dismissToast();
    expect(store.getState().toast?.text).toBe(text);
    vi.advanceTimersByTime(60_000);
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(client.reopenSend).toHaveBeenCalledWith(held.id);
    store.getState().showToast('Done');
    vi.advanceTimersByTime(7_000);
    expect(store.getState().toast).toBeNull();

    // Dismissed, it is gone for this run.
    fake.emit('send-held', { ...held, id: held.id + 1 });
    store.getState().dismissToast();
    store.getState().showToast('Done');
    vi.advanceTimersByTime(7_000);
    expect(store.getState().toast).toBeNull();
  });

  it('announces at start-up what an earlier run left held or scheduled, and Cancel takes a scheduled one back', async () => {
    const { store, client } = setup();
    const tomorrow = new Date(2026, 11, 15, 8, 0).getTime() / 1000;
    const queued = (id: number, over: object = {}) => ({
      id, accountId: 2, to: 'a@x.org', subject: 'Plans', sendAt: tomorrow, attempts: 0, lastError: null, ...over,
    });
    client.heldSends = vi.fn(async () => [held]);
    client.listOutbox = vi.fn(async () => [
      queued(held.id, { lastError: held.error }),
      queued(31),
      queued(32, { attempts: 2, lastError: 'The outgoing server did not accept the message: 451' }),
      queued(33, { sendAt: new Date(2026, 11, 14, 17, 59).getTime() / 1000 }),
    ]);
    client.reopenSend = vi.fn(async () => ({ ...reopened, id: 77 }));
    await store.getState().init();
    await vi.waitFor(() => expect(store.getState().standing).toHaveLength(2));
    expect(store.getState().toast?.text).toBe(`"${held.subject}": ${held.error}`);
    store.getState().dismissToast();
    expect(store.getState().toast?.text).toBe('"Plans": Scheduled for 15 Dec 2026, 8:00. Quillmere must be running then.');
    vi.advanceTimersByTime(60_000);
    expect(store.getState().toast?.action?.label).toBe('Cancel');
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(client.reopenSend).toHaveBeenCalledWith(31);
    expect(store.getState().draft).toMatchObject({ ...content, id: 77 });
    expect(store.getState().toast).toBeNull();
  });

  it('announces each held message at start-up, one after the other, and shows a refusal', async () => {
    const second = { id: held.id + 1, subject: '', error: 'The message was not sent: the message is 2 KB; the server accepts at most 1000 B. It is not sent again on its own.' };
    const { store, client } = setup();
    client.heldSends = vi.fn(async () => [held, second]);
    client.reopenSend = vi.fn(async () => { throw 'This message is no longer held in the outbox.'; });
    await store.getState().init();
    await vi.waitFor(() => expect(store.getState().toast?.text).toBe(`"${held.subject}": ${held.error}`));
    store.getState().dismissToast();
    expect(store.getState().toast?.text).toBe(`"(no subject)": ${second.error}`);
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().toast?.text).toBe('This message is no longer held in the outbox.'));
    expect(store.getState().draft).toBeNull();
  });
});

describe('sending', () => {
  const reply = () => ({ ...newDraft(2, { to: 'a@x.org', html: '<p>Hi</p>', quote: '<p>Q</p>', attachments: ['/a.pdf'] }), id: 12 });

  it.each([
    ['the default delay', {}, null, 'Sending in 10 seconds', 'Undo', 1_797_267_610],
    ['one second', { undo_seconds: '1' }, null, 'Sending in 1 second', 'Undo', 1_797_267_601],
    ['no delay', { undo_seconds: '0' }, null, 'Sending…', 'Undo', 1_797_267_600],
    ['a time later today', {}, 1_797_274_800, '"(no subject)": Scheduled for Today 20:00. Quillmere must be running then.', 'Cancel', 1_797_274_800],
    ['next Monday', {}, 1_797_836_400, '"(no subject)": Scheduled for 21 Dec 2026, 8:00. Quillmere must be running then.', 'Cancel', 1_797_836_400],
  ])('with %s', async (_, settings, sendAt, text, label, wantAt) => {
    const { store, client } = setup();
    store.setState({ settings, draft: reply() });
    await store.getState().send(reply(), null, sendAt);
    expect(client.sendMessage.mock.calls[0][0]).toMatchObject({
      sendAt: wantAt, html: '<p>Hi</p><br><p>Q</p>', attachments: ['/a.pdf'], draftId: 12,
    });
    const toast = store.getState().toast!;
    expect([toast.text, toast.action?.label, toast.sendsAt]).toEqual([
      text, label, label === 'Undo' && (settings as Record<string, string>).undo_seconds !== '0' ? wantAt * 1000 : null,
    ]);
    expect(store.getState().draft).toBeNull();
    expect(client.deleteDraft).toHaveBeenCalledWith(12);
  });

  it('keeps a scheduled message within reach with Cancel until it is sent, named by its subject', async () => {
    const { store, client, fake } = setup();
    await store.getState().init();
    const tomorrow = new Date(2026, 11, 15, 8, 0).getTime() / 1000;
    const planned = () => ({ ...reply(), subject: 'Re: Lunch' });
    await store.getState().send(planned(), null, tomorrow);
    const text = '"Re: Lunch": Scheduled for 15 Dec 2026, 8:00. Quillmere must be running then.';
    vi.advanceTimersByTime(60_000);
    expect(store.getState().toast?.text).toBe(text);
    store.getState().showToast('Marked as read');
    vi.advanceTimersByTime(7_000);
    expect(store.getState().toast?.text).toBe(text);
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(client.cancelSend).toHaveBeenCalledWith(900);
    expect(store.getState().draft).toMatchObject({ id: 40, to: 'a@x.org', html: '<p>Hi</p>' });
    expect(store.getState().standing).toEqual([]);

    // Once it has gone, its notice goes with it.
    await store.getState().send(planned(), null, tomorrow);
    expect(store.getState().toast?.text).toBe(text);
    fake.emit('outbox-changed', 900);
    expect(store.getState().toast).toBeNull();
    expect(store.getState().standing).toEqual([]);
  });

  it('reopens everything as a new draft on Undo', async () => {
    const { store, client } = setup();
    await store.getState().send(reply());
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(client.cancelSend).toHaveBeenCalledWith(900);
    expect(client.saveDraft).toHaveBeenLastCalledWith(null, 2, expect.any(String), null);
    expect(store.getState().draft).toMatchObject({ id: 40, to: 'a@x.org', html: '<p>Hi</p>', quote: '<p>Q</p>', attachments: ['/a.pdf'] });
    expect(store.getState().drafts[0].id).toBe(40);
  });

  it('keeps the text open when the undone draft cannot be saved', async () => {
    const { store, client } = setup();
    await store.getState().send(reply());
    client.saveDraft.mockRejectedValueOnce('Database is locked.');
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().draft).not.toBeNull());
    expect(store.getState().draft).toMatchObject({ html: '<p>Hi</p>' });
    expect(store.getState().draft!.id).toBeUndefined();
    expect(store.getState().toast?.text).toBe('Database is locked.');
  });

  it('says when Undo comes too late', async () => {
    const { store, client } = setup();
    client.cancelSend.mockResolvedValueOnce(false);
    await store.getState().send(reply());
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().toast?.text).toBe('Too late: the message has already been sent.'));
    expect(store.getState().draft).toBeNull();
    expect(client.saveDraft).not.toHaveBeenCalled();
  });

  it.each([
    ['in hand', 'This message is already being sent.'],
    ['that may have arrived', 'This message may already have been delivered, so it cannot be taken back.'],
  ])('opens no draft when Undo is refused for a message %s', async (_, refusal) => {
    const { store, client } = setup();
    client.cancelSend.mockRejectedValueOnce(refusal);
    await store.getState().send(reply());
    store.getState().toast!.action!.run();
    await vi.waitFor(() => expect(store.getState().toast?.text).toBe(refusal));
    expect(store.getState().draft).toBeNull();
    expect(client.saveDraft).not.toHaveBeenCalled();
  });

  it('leaves the draft when the core refuses', async () => {
    const { store, client } = setup();
    const d = reply();
    store.setState({ draft: d });
    client.sendMessage.mockRejectedValueOnce('Add at least one recipient.');
    await expect(store.getState().send(d)).rejects.toBe('Add at least one recipient.');
    expect(store.getState().draft).toBe(d);
    expect(client.deleteDraft).not.toHaveBeenCalled();
  });

  it('quick reply sends with the account\'s reply signature, without the composer', async () => {
    const { store, client } = setup();
    store.setState({
      detail: message(), signatures: [signature, { ...signature, id: 8, html: '<p>B.</p>' }],
      signatureDefaults: [{ accountId: 2, newId: 8, replyId: 7 }, { accountId: 1, newId: null, replyId: 8 }],
    });
    await store.getState().quickReply('   ');
    expect(client.sendMessage).not.toHaveBeenCalled();
    await store.getState().quickReply('  Thanks <3\n\nAnn  ');
    const out = client.sendMessage.mock.calls[0][0];
    expect(out).toMatchObject({ accountId: 2, to: 'Ann <ann@x.org>', subject: 'Re: Lunch', inReplyTo: 'm5@x.org', references: 'm1@x.org m5@x.org' });
    expect(out.html).toMatch(/^<p>Thanks &lt;3<\/p><p>Ann<\/p><br><div><p>A\.<\/p><\/div><br><p>On /);
    expect(store.getState().draft).toBeNull();

    store.setState({ signatureDefaults: [{ accountId: 2, newId: null, replyId: 99 }] });
    await store.getState().quickReply('x');
    expect(client.sendMessage.mock.calls[1][0].html).toMatch(/^<p>x<\/p><br><p>On /);
  });
});
