import { afterEach, describe, expect, it } from 'vitest';
import {
  count, dayDifference, detailDate, groupLabel, highlight, listDate, setTwelveHour, shortDate, size, time,
} from '../src/lib/format';
import { localSearch } from '../src/lib/localSearch';
import type { MessageSummary, SearchFilters } from '../src/api/types';

// Local times in Europe/Berlin (see tests/setup.ts).
const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi);

afterEach(() => setTwelveHour(false));

describe('dates', () => {
  it('uses the zone the tests run in', () => {
    expect(new Date(Date.UTC(2024, 0, 1, 12)).getHours()).toBe(13);
  });

  it.each([
    ['same day', at(2024, 5, 10, 0, 1), at(2024, 5, 10, 23, 59), 0],
    ['tomorrow (a wrong clock)', at(2024, 5, 11, 9), at(2024, 5, 10, 9), -1],
    ['across the spring change (23-hour day)', at(2024, 3, 30, 12), at(2024, 3, 31, 12), 1],
    ['late evening before the spring change', at(2024, 3, 30, 23, 30), at(2024, 3, 31, 0, 30), 1],
    ['across the autumn change (25-hour day)', at(2024, 10, 26, 23, 30), at(2024, 10, 27, 10), 1],
    ['a week across a change', at(2024, 3, 26, 8), at(2024, 4, 2, 8), 7],
    ['across a year', at(2023, 12, 31, 23), at(2024, 1, 1, 1), 1],
  ])('day difference: %s', (_name, d, now, want) => {
    expect(dayDifference(d, now)).toBe(want);
  });

  it.each([
    [false, 0, 5, '0:05'],
    [false, 9, 5, '9:05'],
    [false, 14, 30, '14:30'],
    [true, 0, 0, '12:00 AM'],
    [true, 0, 5, '12:05 AM'],
    [true, 12, 0, '12:00 PM'],
    [true, 12, 30, '12:30 PM'],
    [true, 23, 59, '11:59 PM'],
  ])('time, 12-hour %s, %i:%i', (twelve, h, m, want) => {
    setTwelveHour(twelve);
    expect(time(at(2024, 1, 5, h, m))).toBe(want);
  });

  const now = at(2024, 1, 10, 15, 0); // a Wednesday
  it.each([
    ['tomorrow', at(2024, 1, 11, 9, 15), '9:15', 'Today 9:15', 'Today'],
    ['earlier today', at(2024, 1, 10, 8, 0), '8:00', 'Today 8:00', 'Today'],
    ['yesterday', at(2024, 1, 9, 22, 40), 'Tue 22:40', 'Yesterday 22:40', 'Yesterday'],
    ['six days ago', at(2024, 1, 4, 7, 5), 'Thu 7:05', '4 Jan 2024, 7:05', 'This week'],
    ['exactly seven days ago', at(2024, 1, 3, 15, 0), '3 Jan 2024', '3 Jan 2024, 15:00', 'January'],
    ['last December seen in January', at(2023, 12, 20, 10, 0), '20 Dec 2023', '20 Dec 2023, 10:00', '2023'],
  ])('%s: list, detail and group', (_name, d, list, detail, group) => {
    expect(listDate(d, now)).toBe(list);
    expect(detailDate(d, now)).toBe(detail);
    expect(groupLabel(d, now)).toBe(group);
  });

  it('groups an earlier month of this year by its name', () => {
    expect(groupLabel(at(2024, 3, 2), at(2024, 6, 1))).toBe('March');
  });

  it('writes the short date without a leading zero', () => {
    expect(shortDate(at(2024, 1, 5))).toBe('5 Jan 2024');
    expect(shortDate(at(2024, 9, 30))).toBe('30 Sep 2024');
  });
});

describe('sizes and counts', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [2048, '2 KB'],
    [1048575, '1024 KB'], [1048576, '1.0 MB'], [1572864, '1.5 MB'], [10 * 1048576 + 1, '10.0 MB'],
  ])('%i bytes is %s', (bytes, want) => {
    expect(size(bytes)).toBe(want);
  });

  it.each([[0, 'messages'], [1, 'message'], [2, 'messages'], [12345, 'messages']])('count %i', (n, word) => {
    expect(count(n, 'message')).toBe(`${n} ${word}`);
  });
});

describe('highlight', () => {
  const hits = (text: string, search: string) =>
    highlight(text, search).map((p) => (p.hit ? `[${p.text}]` : p.text)).join('');

  it.each([
    ['Quarterly report', '', 'Quarterly report'],
    ['Quarterly report', '   ', 'Quarterly report'],
    ['Quarterly Report', 'report', 'Quarterly [Report]'],
    ['a.b and axb', 'a.b', '[a.b] and axb'],
    ['Lunch with Ann (from:ann)', 'from:ann', 'Lunch with Ann ([from:ann])'],
    ['cost $5 (+tax)', '$5 (+tax)', 'cost [$5] [(+tax)]'],
    ['Anna and ann', 'ANN', '[Ann]a and [ann]'],
    ['one two one', 'one  two', '[one] [two] [one]'],
  ])('%s / %s', (text, search, want) => {
    expect(hits(text, search)).toBe(want);
    expect(highlight(text, search).every((p) => p.text.length > 0)).toBe(true);
  });
});

describe('the preview search', () => {
  const nowMs = at(2024, 6, 1).getTime();
  const day = 86_400;
  const base = Math.floor(nowMs / 1000);
  const msg = (id: number, over: Partial<MessageSummary & { plain: string }>) => ({
    id, accountId: 1, folderId: 1, folderName: 'Inbox', accountAddress: 'me@example.org', fromName: 'Ann Lee',
    fromAddress: 'ann@example.org', to: 'Me', subject: 'Hello', preview: '', date: base, unread: false,
    flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null,
    auth: '', plain: '', ...over,
  });
  const messages = [
    msg(1, { subject: 'Invoice March', date: base - 10 * day }),
    msg(2, { subject: 'Trip', plain: 'the invoice is attached', hasAttachment: true, date: base - 400 * day }),
    msg(3, { accountId: 2, fromName: 'Bo', fromAddress: 'bo@shop.example', subject: 'Your INVOICE', date: base - 800 * day }),
    msg(4, { subject: 'Holiday', date: base - day }),
  ];
  const f = (over: Partial<SearchFilters> = {}): SearchFilters => ({
    accountId: null, hasAttachment: false, date: 'any', after: null, before: null, ...over,
  });
  const ids = (query: string, filters = f()) => localSearch(messages, query, filters, nowMs).map((m) => m.id);

  it.each([
    ['no words find nothing', '  ', f(), []],
    ['every word must occur, newest first', 'invoice', f(), [1, 2, 3]],
    ['words across fields', 'ann trip', f(), [2]],
    ['by account', 'invoice', f({ accountId: 2 }), [3]],
    ['with attachment', 'invoice', f({ hasAttachment: true }), [2]],
    ['past year', 'invoice', f({ date: 'past-year' }), [1]],
    ['older than a year', 'invoice', f({ date: 'older-1y' }), [2, 3]],
    ['older than two years', 'invoice', f({ date: 'older-2y' }), [3]],
    ['custom range, before excluded', 'invoice', f({ date: 'custom', after: base - 500 * day, before: base - 10 * day }), [2]],
    ['custom without bounds', 'invoice', f({ date: 'custom' }), [1, 2, 3]],
  ])('%s', (_name, query, filters, want) => {
    expect(ids(query, filters)).toEqual(want);
  });
});
