// A scripted command client for store tests: answers from small tables and
// records every call; single methods can be replaced by deferred answers.
import { vi } from 'vitest';
import type { Client } from '../src/api/client';
import type { Account, Folder, MessageDetail, MessageSummary } from '../src/api/types';

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

export const account = (id: number): Account => ({
  id, address: `user${id}@example.org`, displayName: `User ${id}`, kind: 'imap', authServer: 'mx.example.org',
});

export const folder = (id: number, accountId: number, role: Folder['role'], name: string = role): Folder => ({
  id, accountId, name, role, favorite: false, unread: 0, parentId: null,
});

export const row = (id: number, over: Partial<MessageSummary> = {}): MessageSummary => ({
  id, accountId: 1, folderId: 1, folderName: 'inbox', accountAddress: 'user1@example.org',
  fromName: `Sender ${id}`, fromAddress: `s${id}@example.org`, to: 'User 1', subject: `Subject ${id}`,
  preview: '', date: 1_700_000_000 - id, unread: false, flagged: false, pinned: false, focused: true,
  hasAttachment: false, categories: [], snoozedUntil: null, auth: '', ...over,
});

export const detailOf = (m: MessageSummary): MessageDetail => ({
  ...m, cc: '', html: '', plain: '', attachments: [], messageIdHeader: `${m.id}@x`, references: null,
  toAddresses: '', ccAddresses: '', unsubscribe: null, unsubscribeTo: null, headerCut: false,
});

export interface FakeData {
  accounts: Account[];
  folders: Folder[];
  messages: MessageSummary[];
  settings: Record<string, string>;
}

export function fakeClient(data: Partial<FakeData> = {}) {
  const d: FakeData = {
    accounts: [account(1)],
    folders: [folder(1, 1, 'inbox', 'Inbox'), folder(2, 1, 'archive', 'Archive'), folder(3, 1, 'trash', 'Trash')],
    messages: [],
    settings: {},
    ...data,
  };
  const listeners: Record<string, ((p: unknown) => void)[]> = {};
  const inFolder = (folderId: number) =>
    d.messages.filter((m) => (folderId === -1
      ? d.folders.some((f) => f.id === m.folderId && f.role === 'inbox')
      : m.folderId === folderId));
  const on = (event: string) => vi.fn((cb: (p: any) => void) => {
    (listeners[event] ??= []).push(cb);
    return () => {};
  });
  const client = {
    real: true,
    appInfo: vi.fn(async () => null as any),
    listAccounts: vi.fn(async () => d.accounts),
    listFolders: vi.fn(async () => d.folders),
    listDrafts: vi.fn(async () => [] as any[]),
    heldSends: vi.fn(async () => [] as any[]),
    listOutbox: vi.fn(async () => [] as any[]),
    reopenSend: vi.fn(async (): Promise<any> => { throw 'This message is no longer held in the outbox.'; }),
    editDraft: vi.fn(async (): Promise<any> => { throw 'This message is no longer a draft on the server.'; }),
    listMessages: vi.fn(async (folderId: number, _f: boolean | null, limit: number, offset: number) =>
      inFolder(folderId).slice(offset, offset + limit)),
    listPinned: vi.fn(async (folderId: number) => inFolder(folderId).filter((m) => m.pinned)),
    search: vi.fn(async (query: string) => d.messages.filter((m) => m.subject.includes(query.trim()))),
    searchServer: vi.fn(async () => 0),
    getMessage: vi.fn(async (id: number) => detailOf(d.messages.find((m) => m.id === id) ?? row(id))),
    threadMessages: vi.fn(async (id: number) => d.messages.filter((m) => m.id === id)),
    setFlags: vi.fn(async () => null),
    moveMessages: vi.fn(async (ids: number[]) => ids.map((i) => 1000 + i)),
    deleteMessages: vi.fn(async (ids: number[]) => ids.map((i) => 1000 + i)),
    undoMoves: vi.fn(async (ops: number[]) => ops.length),
    sweep: vi.fn(async () => [1]),
    setCategories: vi.fn(async () => null),
    snooze: vi.fn(async () => null),
    blockSender: vi.fn(async () => [] as number[]),
    setSenderFocus: vi.fn(async () => null),
    setFavorite: vi.fn(async () => null),
    markFolderRead: vi.fn(async () => null),
    syncNow: vi.fn(async () => null),
    unsubscribe: vi.fn(async () => 'posted'),
    listSignatures: vi.fn(async () => []),
    signatureDefaults: vi.fn(async () => []),
    getSetting: vi.fn(async (key: string) => d.settings[key] ?? null),
    setSetting: vi.fn(async (key: string, value: string) => { d.settings[key] = value; return null; }),
    updateStatus: vi.fn(async () => null),
    markReady: vi.fn(async () => null),
    onChanged: on('mail-changed'),
    onProgress: on('sync-progress'),
    onUpdate: on('update-available'),
    onSendFailed: on('send-failed'),
    onSendHeld: on('send-held'),
    onSentCopyFailed: on('sent-copy-failed'),
    onOutboxChanged: on('outbox-changed'),
  };
  const emit = (event: string, payload: unknown) => (listeners[event] ?? []).forEach((cb) => cb(payload));
  return { client: client as unknown as Client & typeof client, data: d, emit };
}
