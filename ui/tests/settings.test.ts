import { describe, expect, it } from 'vitest';
import {
  appearanceGroups, BODY_DAYS, blockedLabel, isOn, listWithout, moveItem, NOTIFICATION_GROUPS, PRIVACY_GROUPS,
  readList, shownValue, type OptionGroupSpec,
} from '../src/settings/prefs';
import { newRule, ruleSummary, withAction } from '../src/settings/rules';
import { statusText } from '../src/lib/syncStatus';
import type { Rule } from '../src/api/types';

const rule = (over: Partial<Rule>): Rule => ({ ...newRule(), id: 7, name: 'R', ...over });

describe('rule summaries', () => {
  it.each([
    [{ subjectContains: 'Invoice' }, 'subject "Invoice" → Move to folder: Archive'],
    [{ fromContains: 'news@', action: 'flag', target: '' }, 'from "news@" → Flag'],
    [{ fromContains: 'a@x', subjectContains: 'b c', action: 'category', target: 'Blue' }, 'from "a@x" and subject "b c" → Set category: Blue'],
    [{ fromContains: 'x', action: 'read', target: 'ignored' }, 'from "x" → Mark as read'],
    [{ fromContains: 'x', action: 'delete', target: '' }, 'from "x" → Delete'],
    [{ fromContains: ' x ', action: 'move', target: 'Receipts' }, 'from " x " → Move to folder: Receipts'],
    // An action word from elsewhere is shown as stored.
    [{ fromContains: 'x', action: 'label' as Rule['action'], target: 'Work' }, 'from "x" → label'],
  ] as [Partial<Rule>, string][])('%o reads %s', (over, text) => {
    expect(ruleSummary(rule(over))).toBe(text);
  });

  it('a new rule starts enabled, moving to Archive; choosing an action sets its target', () => {
    expect(newRule()).toEqual({
      id: 0, name: '', enabled: true, fromContains: '', subjectContains: '', action: 'move', target: 'Archive',
    });
    const r = rule({ target: 'Somewhere' });
    expect(withAction(r, 'category').target).toBe('Blue');
    expect(withAction(r, 'move').target).toBe('Archive');
    for (const a of ['flag', 'read', 'delete'] as const) expect(withAction(r, a)).toEqual({ ...r, action: a, target: '' });
  });
});

describe('moving an account in the order', () => {
  it.each([
    [0, 0, null],
    [0, -1, null],
    [2, 3, null],
    [1, 0, ['b', 'a', 'c']],
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 2, ['a', 'c', 'b']],
  ] as [number, number, string[] | null][])('from %i to %i', (from, to, result) => {
    const list = ['a', 'b', 'c'];
    expect(moveItem(list, from, to)).toEqual(result);
    expect(list).toEqual(['a', 'b', 'c']);
  });
});

const everyGroup = (): OptionGroupSpec[] => [
  ...appearanceGroups(''), BODY_DAYS, ...PRIVACY_GROUPS.map(([g]) => g), ...NOTIFICATION_GROUPS,
];
const group = (key: string) => everyGroup().find((g) => g.key === key)!;

describe('on/off preferences', () => {
  const onUnlessOff = [
    'notifications', 'block_trackers', 'phishing_warnings', 'brand_logos', 'close_to_tray', 'start_at_login',
    'focused_inbox', 'update_check',
  ];

  it.each(onUnlessOff)('%s is on unless exactly "off"', (key) => {
    for (const v of [undefined, 'on', '', 'yes', 'OFF', 'off ']) {
      expect(isOn(key, v)).toBe(true);
      expect(shownValue(group(key), v)).toBe('on');
    }
    expect(isOn(key, 'off')).toBe(false);
    expect(shownValue(group(key), 'off')).toBe('off');
  });

  it('the usage count is on only when exactly "on", so unanswered shows Off', () => {
    for (const v of [undefined, '', 'yes', 'ON', 'off']) {
      expect(isOn('usage_stats', v)).toBe(false);
      expect(shownValue(group('usage_stats'), v)).toBe('off');
    }
    expect(shownValue(group('usage_stats'), 'on')).toBe('on');
  });

  it('every group is one of these keys or a key with its own values', () => {
    expect(everyGroup().map((g) => g.key).sort()).toEqual([
      'block_trackers', 'body_days', 'brand_logos', 'close_to_tray', 'density', 'focused_inbox', 'font',
      'notifications', 'phishing_warnings', 'start_at_login', 'text_size', 'theme', 'time_format', 'undo_seconds',
      'update_check', 'usage_stats',
    ]);
  });
});

describe('values a page does not know show the default', () => {
  it.each([
    ['font', undefined, 'inter'], ['font', 'comic', 'inter'], ['font', 'nunito', 'nunito'], ['font', 'system', 'system'],
    ['text_size', undefined, '15'], ['text_size', '22', '15'], ['text_size', '17', '17'], ['text_size', ' 16', '15'],
    ['time_format', '12', '12'], ['time_format', '12h', '24'], ['time_format', undefined, '24'],
    ['theme', 'dark', 'dark'], ['theme', 'Dark', 'system'], ['theme', undefined, 'system'],
    ['density', 'compact', 'compact'], ['density', 'tight', 'cozy'], ['density', undefined, 'cozy'],
    ['undo_seconds', '10', '10'], ['undo_seconds', undefined, '10'], ['undo_seconds', '7', '10'], ['undo_seconds', '0', '0'],
    ['body_days', undefined, '0'], ['body_days', '365', '365'], ['body_days', '30', '0'],
  ] as [string, string | undefined, string][])('%s stored as %s shows %s', (key, stored, shown) => {
    expect(shownValue(group(key), stored)).toBe(shown);
  });

  it('names the desktop font on its chip once it is known', () => {
    expect(appearanceGroups('')[0].chips[2]).toEqual(["This computer's font", 'system']);
    expect(appearanceGroups('Cantarell')[0].chips[2]).toEqual(["This computer's font (Cantarell)", 'system']);
  });
});

describe('sender lists', () => {
  it.each([
    [undefined, []],
    ['', []],
    ['not json', []],
    ['{"a":1}', []],
    ['"a@b.c"', []],
    ['["a@b.c", 3, null, "@d.org", ["x"]]', ['a@b.c', '@d.org']],
  ] as [string | undefined, string[]][])('%j reads as %j', (value, list) => {
    expect(readList(value)).toEqual(list);
  });

  it('removing an entry writes the whole list again without it, in order', () => {
    expect(listWithout('["a@x.org","@y.org","b@z.org"]', '@y.org')).toBe('["a@x.org","b@z.org"]');
    // Compared exactly: another case is another entry.
    expect(listWithout('["a@x.org","A@x.org"]', 'a@x.org')).toBe('["A@x.org"]');
    expect(listWithout('["a@x.org",5,"a@x.org"]', 'a@x.org')).toBe('[]');
    expect(listWithout(undefined, 'a@x.org')).toBe('[]');
  });

  it('a domain entry reads "Everyone at" and the domain', () => {
    expect(blockedLabel('@example.com')).toBe('Everyone at example.com');
    expect(blockedLabel('ann@example.com')).toBe('ann@example.com');
  });
});

describe('sync status text', () => {
  it.each([
    [undefined, null],
    [{ phase: 'folders', done: 0, total: 0, message: '' }, 'Checking folders…'],
    [{ phase: 'headers', done: 1240, total: 15310, message: 'INBOX' }, 'Syncing INBOX: 1,240 of 15,310'],
    [{ phase: 'bodies', done: 3, total: 20, message: '' }, 'Downloading mail text: 3 of 20'],
    [{ phase: 'idle', done: 0, total: 0, message: '' }, 'Up to date'],
    [{ phase: 'error', done: 0, total: 0, message: 'The server refused the sign-in.' }, 'The server refused the sign-in.'],
  ] as const)('%o reads %s', (p, text) => {
    expect(statusText(p ? { accountId: 1, ...p } : undefined)).toBe(text);
  });
});
