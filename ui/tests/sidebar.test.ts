import { describe, expect, it } from 'vitest';
import type { Folder, Progress } from '../src/api/types';
import { favouriteLabel, statusText, syncSummary } from '../src/lib/syncStatus';
import { draggedIds, readDragged } from '../src/mail/dragData';
import { folderDepths } from '../src/mail/folderTree';
import { account, folder } from './fakeClient';

const progress = (accountId: number, phase: Progress['phase'], over: Partial<Progress> = {}): Progress => ({
  accountId, phase, done: 0, total: 0, message: '', ...over,
});
const enUS = (n: number) => new Intl.NumberFormat('en-US').format(n);

describe('sync status', () => {
  it.each([
    [progress(1, 'folders'), 'Checking folders…'],
    [progress(1, 'headers', { message: 'INBOX', done: 12345, total: 1234567 }), 'Syncing INBOX: 12,345 of 1,234,567'],
    [progress(1, 'headers', { message: 'Archive', done: 0, total: 999 }), 'Syncing Archive: 0 of 999'],
    [progress(1, 'bodies', { done: 1000, total: 25000 }), 'Downloading mail text: 1,000 of 25,000'],
    [progress(1, 'idle', { message: 'ignored' }), 'Up to date'],
    [progress(1, 'error', { message: 'The password was not accepted.' }), 'The password was not accepted.'],
  ])('%o reads %s', (p, want) => {
    expect(statusText(p, enUS)).toBe(want);
  });

  const accounts = [account(1), account(2), account(3)];
  it.each([
    ['no progress yet', {}, { kind: 'done', text: 'Up to date' }],
    ['all idle', { 1: progress(1, 'idle'), 2: progress(2, 'idle') }, { kind: 'done', text: 'Up to date' }],
    ['one busy', { 1: progress(1, 'idle'), 2: progress(2, 'folders') }, { kind: 'busy', text: 'Checking folders…' }],
    ['the first busy in account order', { 3: progress(3, 'bodies', { done: 1, total: 2 }), 2: progress(2, 'folders') },
      { kind: 'busy', text: 'Checking folders…' }],
    ['an error wins over a busy account before it',
      { 1: progress(1, 'folders'), 3: progress(3, 'error', { message: 'Sign-in failed.' }) },
      { kind: 'error', text: 'Sign-in failed.' }],
    ['a record of an account that is gone is skipped', { 9: progress(9, 'error', { message: 'x' }) },
      { kind: 'done', text: 'Up to date' }],
  ])('summary: %s', (_name, records, want) => {
    expect(syncSummary(accounts, records as Record<number, Progress>)).toEqual(want);
  });
});

describe('favourites', () => {
  const custom = { ...folder(7, 2, 'custom', 'Receipts'), favorite: true };
  it.each([
    ['one account', [account(2)], 'Receipts'],
    ['two accounts', [account(1), account(2)], 'Receipts · user2@example.org'],
  ])('with %s', (_name, accounts, want) => {
    expect(favouriteLabel(custom, accounts)).toBe(want);
  });
});

describe('dragged messages', () => {
  it.each([
    ['the JSON shape', '{"ids":[3,4],"accountId":2}', { ids: [3, 4], accountId: 2 }],
    ['a plain text', 'hello', null],
    ['a web address', 'https://example.org/', null],
    ['an empty string (a file drag)', '', null],
    ['no ids', '{"ids":[],"accountId":2}', null],
    ['ids that are not integers', '{"ids":["3"],"accountId":2}', null],
    ['a fraction', '{"ids":[3.5],"accountId":2}', null],
    ['no account', '{"ids":[3]}', null],
    ['an array', '[3,4]', null],
    ['null', 'null', null],
  ])('%s', (_name, text, want) => {
    expect(readDragged(text)).toEqual(want);
  });

  it.each([
    ['a selected row drags the selection', 2, [1, 2, 3], [1, 2, 3]],
    ['an unselected row drags itself alone', 5, [1, 2, 3], [5]],
    ['with nothing selected', 5, [], [5]],
  ])('%s', (_name, row, selected, want) => {
    expect(draggedIds(row, selected)).toEqual(want);
  });
});

describe('nested folders', () => {
  // As the core lists them: each right after the folder it lies inside.
  const under = (id: number, role: Folder['role'], name: string, parentId: number | null) =>
    ({ ...folder(id, 1, role, name), parentId });
  const all = [
    under(1, 'inbox', 'Inbox', null),
    under(2, 'archive', 'Archive', null),
    under(3, 'custom', '2024', 2),
    under(4, 'custom', 'Travel', null),
    under(5, 'custom', '2025', 4),
    under(6, 'custom', 'Spring', 5),
    under(7, 'custom', 'Zeta', null),
  ];
  it.each([
    ['the folders under More', all.filter((f) => f.role === 'custom'), { 3: 0, 4: 0, 5: 1, 6: 2, 7: 0 }],
    ['the folders with roles', all.filter((f) => f.role !== 'custom'), { 1: 0, 2: 0 }],
    ['a list without the middle folder', [all[3], all[5]], { 4: 0, 6: 1 }],
  ])('%s', (_name, shown, want) => {
    expect(Object.fromEntries(folderDepths(shown, all))).toEqual(want);
  });
  it('a parent that points back at its child ends the walk', () => {
    const loop = [under(8, 'custom', 'A', 9), under(9, 'custom', 'B', 8)];
    expect(Object.fromEntries(folderDepths(loop, loop))).toEqual({ 8: 1, 9: 1 });
  });
});
