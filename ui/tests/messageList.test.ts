import { describe, expect, it } from 'vitest';
import type { MessageSummary } from '../src/api/types';
import type { Only, StoredDraft } from '../src/store/app';
import {
  afterFromDay, beforeFromDay, dayOfAfter, dayOfBefore, draftPreview, emptyListText, listEntries, resultCount, showChips,
} from '../src/mail/listModel';
import { mondayAtEight, snoozeChoices, tomorrowAtEight } from '../src/mail/snooze';
import { FREE_MAIL_LABELS, isFreeMail } from '../src/mail/freeMail';
import { suggestedFileName } from '../src/mail/saveAsFile';
import { moveTargets } from '../src/mail/moveTargets';
import { rowMenu } from '../src/mail/rowMenu';
import { folder, row } from './fakeClient';
import { newDraft } from '../src/store/draft';

// Local times in Europe/Berlin (see tests/setup.ts).
const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi);
const unix = (d: Date) => Math.floor(d.getTime() / 1000);
const local = (seconds: number) => {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
};

describe('Show chips and empty texts', () => {
  it.each([
    ['an inbox, focused inbox unset', 'inbox', undefined, ['All', 'Unread', 'Flagged', 'Other']],
    ['an inbox, focused inbox on', 'inbox', 'on', ['All', 'Unread', 'Flagged', 'Other']],
    ['an inbox, focused inbox off', 'inbox', 'off', ['All', 'Unread', 'Flagged']],
    ['a Sent folder', 'sent', 'on', ['All', 'Unread', 'Flagged']],
    ['no folder', null, 'on', ['All', 'Unread', 'Flagged']],
  ] as const)('%s', (_name, role, setting, want) => {
    expect(showChips(role, setting).map((c) => c.label)).toEqual(want);
  });

  it.each([
    [{ searching: true, only: 'all', hasFolder: true }, 'No mail matches. Try fewer words or another date range.'],
    [{ searching: false, only: 'all', hasFolder: false }, 'Add an account to see your mail.'],
    [{ searching: false, only: 'other', hasFolder: true }, 'No mailings here.'],
    [{ searching: false, only: 'all', hasFolder: true }, 'This folder is empty.'],
    [{ searching: false, only: 'unread', hasFolder: true }, 'No unread mail here.'],
    [{ searching: false, only: 'flagged', hasFolder: true }, 'No flagged mail here.'],
  ])('empty list %o', (s, want) => {
    expect(emptyListText(s)).toBe(want);
  });

  it.each([[0, '0 results'], [1, '1 result'], [2, '2 results'], [300, '300 results']])('%i results', (n, want) => {
    expect(resultCount(n)).toBe(want);
  });
});

describe('groups', () => {
  const now = at(2024, 6, 12, 15); // a Wednesday
  const m = (id: number, d: Date, over: Partial<MessageSummary> = {}) => row(id, { date: unix(d), ...over });
  const shape = (s: { searching?: boolean; items: MessageSummary[]; pinned?: MessageSummary[]; only?: Only; drafts?: StoredDraft[] }) =>
    listEntries({ searching: false, pinned: [], only: 'all', drafts: [], now, ...s })
      .map((e) => (e.kind === 'heading' ? `# ${e.label}` : e.kind === 'row' ? e.key : `draft ${e.draft.id}`));

  const items = [
    m(1, at(2024, 6, 12, 9)), m(2, at(2024, 6, 11, 22)), m(3, at(2024, 6, 8)), m(4, at(2024, 5, 30)),
    m(5, at(2024, 1, 3)), m(6, at(2023, 12, 31)), m(7, at(2022, 7, 1)),
  ];
  it('labels runs of rows by day, week, month and year', () => {
    expect(shape({ items })).toEqual([
      '# Today', 1, '# Yesterday', 2, '# This week', 3, '# May', 4, '# January', 5, '# 2023', 6, '# 2022', 7,
    ]);
  });

  it('groups search results by year, without Pinned', () => {
    const pinned = [m(9, at(2024, 6, 12, 10), { pinned: true })];
    expect(shape({ searching: true, items, pinned })).toEqual(['# 2024', 1, 2, 3, 4, 5, '# 2023', 6, '# 2022', 7]);
  });

  it('repeats a label when rows are out of date order', () => {
    expect(shape({ items: [m(1, at(2024, 6, 12, 9)), m(2, at(2024, 6, 11)), m(3, at(2024, 6, 12, 8))] }))
      .toEqual(['# Today', 1, '# Yesterday', 2, '# Today', 3]);
  });

  const pinned = [
    m(20, at(2024, 6, 12, 10), { pinned: true, unread: true }),
    m(21, at(2024, 6, 10), { pinned: true, flagged: true }),
    m(22, at(2024, 6, 9), { pinned: true, focused: false }),
  ];
  // The list answer may hold pinned rows too; they are drawn only in the Pinned group.
  const withPinned = [pinned[0], ...items.slice(0, 2)];
  it.each([
    ['all', ['# Pinned', 20, 21, 22]],
    ['other', ['# Pinned', 20, 21, 22]],
    ['unread', ['# Pinned', 20]],
    ['flagged', ['# Pinned', 21]],
  ] as const)('Pinned under the filter %s', (only, head) => {
    expect(shape({ items: withPinned, pinned, only })).toEqual([...head, '# Today', 1, '# Yesterday', 2]);
  });

  it('leaves Pinned out when no pinned row passes the filter', () => {
    expect(shape({ items: items.slice(0, 1), pinned: [pinned[2]], only: 'unread' })).toEqual(['# Today', 1]);
  });

  it('puts local drafts first under "Written here", but not while searching', () => {
    const drafts = [{ ...newDraft(1), id: 5, updatedAt: unix(now) }];
    expect(shape({ items: items.slice(0, 1), drafts })).toEqual(['# Written here', 'draft 5', '# Today', 1]);
    expect(shape({ searching: true, items: items.slice(0, 1), drafts })).toEqual(['# 2024', 1]);
  });

  it.each([
    ['<p>Hello&nbsp;there</p>', 'Hello there'],
    ['<div><img src="https://t.example/p.gif">  </div>', ''],
    ['a<br>b', 'a b'],
  ])('draft preview of %s', (html, want) => {
    expect(draftPreview(html)).toBe(want);
  });
});

describe('custom date range', () => {
  it('includes the whole To date: 1 to 3 March ends at midnight starting 4 March', () => {
    const after = afterFromDay('2024-03-01')!;
    const before = beforeFromDay('2024-03-03')!;
    expect(local(after)).toBe('2024-3-1 0:00');
    expect(local(before)).toBe('2024-3-4 0:00');
    const lateOnThird = unix(at(2024, 3, 3, 23, 59));
    expect(lateOnThird >= after && lateOnThird < before).toBe(true);
    expect([dayOfAfter(after), dayOfBefore(before)]).toEqual(['2024-03-01', '2024-03-03']);
  });

  it.each([
    ['the spring change day', '2024-03-31', '2024-3-31 0:00', '2024-4-1 0:00', 23],
    ['the autumn change day', '2024-10-27', '2024-10-27 0:00', '2024-10-28 0:00', 25],
  ])('a one-day range over %s spans the local day', (_name, day, from, to, hours) => {
    const after = afterFromDay(day)!;
    const before = beforeFromDay(day)!;
    expect([local(after), local(before)]).toEqual([from, to]);
    expect((before - after) / 3600).toBe(hours);
    expect(dayOfBefore(before)).toBe(day);
  });

  it('clears a field to null', () => {
    expect([afterFromDay(''), beforeFromDay(''), dayOfAfter(null), dayOfBefore(null)]).toEqual([null, null, '', '']);
  });
});

describe('snooze times', () => {
  it.each([
    ['a Wednesday afternoon', at(2024, 6, 12, 15), '2024-6-13 8:00', '2024-6-17 8:00'],
    ['a Sunday: Monday is tomorrow', at(2024, 6, 16, 22), '2024-6-17 8:00', '2024-6-17 8:00'],
    ['a Monday: a week later', at(2024, 6, 17, 7), '2024-6-18 8:00', '2024-6-24 8:00'],
    ['just before midnight on the last of a month', at(2024, 5, 31, 23, 59), '2024-6-1 8:00', '2024-6-3 8:00'],
    ['the day before the spring change', at(2024, 3, 30, 20), '2024-3-31 8:00', '2024-4-1 8:00'],
    ['the day before the autumn change', at(2024, 10, 26, 20), '2024-10-27 8:00', '2024-10-28 8:00'],
  ])('from %s', (_name, now, tomorrow, monday) => {
    expect(local(tomorrowAtEight(now))).toBe(tomorrow);
    expect(local(mondayAtEight(now))).toBe(monday);
  });

  it('offers three choices in whole seconds, the first three hours ahead', () => {
    const now = new Date(Date.UTC(2024, 2, 31, 0, 30, 15, 700)); // 1:30 local, half an hour before the clock goes forward
    const choices = snoozeChoices(now);
    expect(choices.map((c) => c.label)).toEqual(['In 3 hours', 'Tomorrow at 8:00', 'Monday at 8:00']);
    expect(choices[0].until).toBe(Math.floor(now.getTime() / 1000) + 3 * 3600);
    expect(local(choices[0].until)).toBe('2024-3-31 5:30');
    expect(choices.every((c) => Number.isInteger(c.until))).toBe(true);
  });
});

describe('free mail and the row menu', () => {
  it('holds 26 lower-case labels, each once', () => {
    expect(FREE_MAIL_LABELS.length).toBe(26);
    expect(new Set(FREE_MAIL_LABELS).size).toBe(26);
    expect(FREE_MAIL_LABELS.every((l) => l === l.toLowerCase())).toBe(true);
  });

  it.each([
    ['someone@gmail.com', true],
    ['Someone@GMAIL.COM', true],
    ['a@web.de', true],
    ['a@t-online.de', true],
    ['a@orange.fr', true],
    ['a@bluewin.ch', true],
    ['a@mail.yahoo.co.uk', true], // "mail" is the first label
    ['a@yahoo.co.uk', true],
    ['a@gmailcom', false],
    ['a@notgmail.com', false],
    ['a@eu.gmail.com', false], // not the first label
    ['a@gmail', false],
    ['a@acme-corp.com', false],
    ['a@gmail.com.evil.example', true], // the rule looks only at the first label
  ])('%s is free mail: %s', (address, want) => {
    expect(isFreeMail(address)).toBe(want);
  });

  const labels = (m: Parameters<typeof rowMenu>[0], targets: number[], focusedInbox = true) =>
    rowMenu(m, { targets, focusedInbox, now: at(2024, 6, 12) }).map((e) => (typeof e === 'string' ? '—' : 'label' in e ? e.label : '?'));

  it('offers every entry for one target', () => {
    expect(labels(row(1, { fromAddress: 'ceo@acme-corp.com' }), [1])).toEqual([
      'Archive', 'Delete', 'Move to inbox', 'Mark as junk', '—', 'Mark as unread', 'Flag', 'Pin', 'Snooze until tomorrow',
      '—', 'Sweep: delete all from this sender', 'Always move sender to Other', 'Block sender',
      'Block everyone at acme-corp.com', 'View source', 'Save as file…',
    ]);
  });

  it.each([
    ['an unread, flagged, pinned row from Other at a free-mail provider',
      row(1, { unread: true, flagged: true, pinned: true, focused: false, fromAddress: 'x@gmail.com' }), [1], true,
      ['Mark as read', 'Remove flag', 'Unpin', 'Always move sender to Focused', 'Block sender'], ['Block everyone at gmail.com']],
    ['focused inbox off', row(1), [1], false, ['Block sender'], ['Always move sender to Other', 'Always move sender to Focused']],
    ['several targets', row(1), [1, 2], true, ['Archive', 'Mark as unread', 'Flag'],
      ['Pin', 'Snooze until tomorrow', 'Sweep: delete all from this sender', 'Block sender', 'View source', 'Save as file…']],
  ])('%s', (_name, m, targets, focused, has, hasNot) => {
    const got = labels(m, targets, focused);
    for (const l of has) expect(got).toContain(l);
    for (const l of hasNot) expect(got).not.toContain(l);
  });

  it('the blocked domain is the part after the last "@"', () => {
    expect(labels(row(1, { fromAddress: '"a@b"@dept.acme.example' }), [1])).toContain('Block everyone at dept.acme.example');
  });
});

describe('saving and moving', () => {
  it.each([
    ['Re: Q3 / Q4 plans?', 'Re_ Q3 _ Q4 plans_.eml'],
    ['', 'message.eml'],
    ['Invoice 2024-118.pdf', 'Invoice 2024-118.pdf.eml'],
    ['Grüße aus Köln', 'Gr_e aus K_ln.eml'],
    ['../../etc/passwd', '.._.._etc_passwd.eml'],
    ['x'.repeat(80), `${'x'.repeat(60)}.eml`],
    ['💌💌 love', '_ love.eml'],
  ])('%s is saved as %s', (subject, want) => {
    expect(suggestedFileName(subject)).toBe(want);
  });

  it('lists the account\'s folders except the one shown and Drafts', () => {
    const folders = [
      folder(1, 1, 'inbox', 'Inbox'), folder(2, 1, 'drafts', 'Drafts'), folder(3, 1, 'archive', 'Archive'),
      folder(4, 1, 'custom', 'Receipts'), folder(5, 2, 'inbox', 'Inbox'), folder(6, 2, 'archive', 'Archive'),
    ];
    expect(moveTargets({ accountId: 1, folderId: 1 }, folders).map((f) => f.id)).toEqual([3, 4]);
    expect(moveTargets({ accountId: 2, folderId: 6 }, folders).map((f) => f.id)).toEqual([5]);
  });
});
