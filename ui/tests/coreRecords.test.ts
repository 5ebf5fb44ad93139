// The page against the records the core sends (fixtures/core-records.json,
// written by the core's own writers and kept up to date by its test
// PageRecords.FixtureHoldsWhatTheCoreWrites).
import { describe, expect, it } from 'vitest';
import { join } from 'node:path';
import ts from 'typescript';
import fixture from './fixtures/core-records.json';
import { coreRecordChecker } from '../e2e/coreRecords.mjs';
import { createSampleBackend } from '../src/api/sample';
import { account, detailOf, folder, row } from './fakeClient';

const check = coreRecordChecker(fixture);
const detail = fixture.records.MessageDetail[0];

describe("the core's records", () => {
  it("fit the page's types, member for member", () => {
    const config = ts.getParsedCommandLineOfConfigFile(join(__dirname, '..', 'tsconfig.json'), {}, {
      ...ts.sys, onUnRecoverableConfigFileDiagnostic: (d) => { throw new Error(String(d.messageText)); },
    })!;
    const program = ts.createProgram([join(__dirname, 'coreRecordTypes.ts')], config.options);
    const problems = ts.getPreEmitDiagnostics(program)
      .map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    expect(problems).toEqual([]);
  }, 120_000);

  it('are each named by a command answer or an event, and each event sample fits its event', () => {
    const named = new Set(Object.values({ ...check.answers, ...check.events })
      .flatMap((t) => t.split('|').map((n) => n.replace(/\[\]$/, ''))));
    expect(Object.keys(fixture.records).filter((r) => !named.has(r))).toEqual([]);
    expect(Object.keys(fixture.events).sort()).toEqual(Object.keys(check.events).sort());
    expect(Object.keys(check.answers).sort()).toEqual(fixture.commands);
    for (const [name, samples] of Object.entries(fixture.events)) {
      for (const payload of samples) expect(check.event(name, payload)).toEqual([]);
    }
  });

  it.each([
    ['recipients as lists', 'get_message', { ...detail, toAddresses: ['a@x.org'], ccAddresses: [] },
      ['get_message.toAddresses is array; the core sends string', 'get_message.ccAddresses is array; the core sends string']],
    ['a member the core does not send', 'get_message', { ...detail, thread: 't1' }, ['get_message.thread is not sent by the core']],
    ['a missing member', 'list_accounts', [{ id: 1, address: 'a@x.org', displayName: '', kind: 'imap' }],
      ['list_accounts[0].authServer is missing; the core sends string or null']],
    ['a date with a fraction', 'list_messages', [{ ...fixture.records.MessageSummary[0], date: 1.5 }],
      ['list_messages[0].date is number; the core sends integer']],
    ['a category that is no text', 'thread_messages', [{ ...fixture.records.MessageSummary[1], categories: [3] }],
      ['thread_messages[0].categories[0] is integer; the core sends string']],
    ['null where the core always sends text', 'get_message', { ...detail, plain: null }, ['get_message.plain is null; the core sends string']],
    ['an attachment without its size', 'get_message', { ...detail, attachments: [{ name: 'a', mimeType: 'x/y' }] },
      ['get_message.attachments[0].size is missing; the core sends integer']],
    ['no list where the core sends one', 'list_rules', null, ['list_rules is null; the core sends array']],
    ['the core own records', 'get_message', fixture.records.MessageDetail[1], []],
  ])('a stand-in answer with %s is caught', (_what, command, answer, want) => {
    expect(check.answer(command, answer)).toEqual(want);
  });

  it('catch an event payload of another type', () => {
    expect(check.event('mail-changed', '3')).toEqual(['mail-changed is string; the core sends integer']);
    expect(check.event('update-available', null)).toEqual([]);
  });
});

describe('stand-ins send what the core sends', () => {
  it("the unit tests' records", () => {
    expect(check.record('Account', account(1))).toEqual([]);
    expect(check.record('Folder', folder(3, 1, 'inbox'))).toEqual([]);
    expect(check.record('MessageSummary', row(4))).toEqual([]);
    expect(check.record('MessageDetail', detailOf(row(4)))).toEqual([]);
  });

  it('the preview backend, for every command the page reads records from', async () => {
    let now = Date.UTC(2026, 0, 5, 9);
    const backend = createSampleBackend('?update&syncerror', () => now);
    const faults: string[] = [];
    const ask = async (cmd: string, args: Record<string, unknown> = {}) => {
      const answer = await backend.invoke(cmd, args);
      faults.push(...check.answer(cmd, answer));
      return answer as any;
    };
    const progress: unknown[] = [];
    await backend.listen('sync-progress', (p) => progress.push(p));
    const changed: unknown[] = [];
    await backend.listen('mail-changed', (p) => changed.push(p));

    for (const cmd of ['app_info', 'list_accounts', 'sync_now', 'update_status', 'check_update', 'list_drafts',
      'list_signatures', 'signature_defaults', 'list_rules', 'list_outbox', 'mark_ready']) await ask(cmd);
    await ask('get_setting', { key: 'theme' });
    await ask('suggest_contacts', { typed: 'ja' });
    await ask('search_messages', { query: 'the', filters: { accountId: null, hasAttachment: false, date: 'any', after: null, before: null } });
    await ask('search_server', { query: 'x', accountId: null });
    const folders = await ask('list_folders');
    for (const f of folders) {
      await ask('list_pinned', { folderId: f.id, focused: null });
      for (const m of await ask('list_messages', { folderId: f.id, focused: null, limit: 100, offset: 0, only: null })) {
        await ask('get_message', { id: m.id });
        await ask('thread_messages', { id: m.id });
        await ask('message_source', { id: m.id });
      }
    }
    await ask('set_flags', { id: 1, unread: false, flagged: null, pinned: null });
    const ops = await ask('move_messages', { ids: [2], folderId: null, role: 'archive' });
    await ask('undo_moves', { ops });
    await ask('block_sender', { id: 12, wholeDomain: false });
    await ask('unsubscribe', { id: 3 });
    await ask('save_draft', { id: null, accountId: 1, content: '{"to":"a@x.org"}', messageId: null });
    await ask('save_signature', { signature: { id: 0, name: 'New', html: '<p>x</p>', layout: 'text', image: '' } });
    await ask('save_rule', { rule: { id: 0, name: 'R', enabled: true, fromContains: 'a@', subjectContains: '', action: 'flag', target: '' } });
    const draft = { accountId: 1, to: 'Ann <ann@x.org>, bob@x.org', cc: 'cy@x.org', bcc: '', subject: 'Hi', html: '<p>Hi</p>',
      sendAt: now / 1000 };
    const sent = await ask('send_message', { draft });
    await ask('cancel_send', { id: sent + 1000 });
    now += 1000;
    await new Promise((resolve) => setTimeout(resolve, 0));
    const sentFolder = folders.find((f: { accountId: number; role: string }) => f.accountId === 1 && f.role === 'sent');
    const listed = await ask('list_messages', { folderId: sentFolder.id, focused: null, limit: 100, offset: 0, only: null });
    const copy = await ask('get_message', { id: listed.find((m: { subject: string }) => m.subject === 'Hi').id });
    expect(copy.toAddresses).toBe('Ann <ann@x.org>, bob@x.org');

    for (const p of progress) faults.push(...check.event('sync-progress', p));
    for (const p of changed) faults.push(...check.event('mail-changed', p));
    expect(progress.length).toBeGreaterThan(0);
    expect(faults).toEqual([]);
  });
});
