// The browser preview's backend: answers every command from sample data held
// in memory for the life of the page.
import type { Transport, EventName } from './bridge';
import type {
  Available, DraftContent, Folder, LocalDraft, MessageSummary, OutgoingDraft, Progress, Rule,
  SearchFilters, Signature, SignatureDefaults,
} from './types';
import {
  sampleAccounts, sampleFolders, sampleMessages, sampleRules, sampleSignatureDefaults,
  sampleSignatures, type SampleMessage,
} from './sampleData';
import { localSearch } from '../lib/localSearch';

const DESKTOP_ONLY = ' works in the desktop app. This browser preview uses sample mail.';
const GONE = 'This message no longer exists.';

const desktopOnly: Record<string, string> = {
  add_account: 'Adding accounts',
  google_sign_in: 'Google sign-in',
  remove_account: 'Removing accounts',
  pick_attachments: 'Attaching files',
  open_attachment: 'Opening attachments',
  save_attachment: 'Saving attachments',
  save_message: 'Saving messages',
};

type Args = Record<string, any>;

const byName = (a: string, b: string) => {
  const x = a.toLowerCase();
  const y = b.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
};

export function createSampleBackend(search: string, nowMs: () => number = Date.now): Transport {
  const accounts = sampleAccounts.map((a) => ({ ...a }));
  const folders: Folder[] = sampleFolders();
  const messages: SampleMessage[] = sampleMessages(nowMs(), folders);
  const signatures: Signature[] = sampleSignatures.map((s) => ({ ...s }));
  let defaults: SignatureDefaults[] = sampleSignatureDefaults.map((d) => ({ ...d }));
  const rules: Rule[] = sampleRules.map((r) => ({ ...r }));
  const drafts: LocalDraft[] = [];
  const settings = new Map<string, string>();
  const ops = new Map<number, { messageId: number; from: number }>();
  const outbox = new Map<number, ReturnType<typeof setTimeout>>();
  const listeners = new Map<EventName, Set<(p: unknown) => void>>();
  let nextId = 100;

  const emit = (event: EventName, payload: unknown) => {
    for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
  };
  const changed = (accountId: number) => setTimeout(() => emit('mail-changed', accountId), 0);

  const awake = (m: SampleMessage) => m.snoozedUntil == null || m.snoozedUntil * 1000 <= nowMs();
  const summary = (m: SampleMessage): MessageSummary => {
    const { cc, html, plain, attachments, messageIdHeader, references, toAddresses, ccAddresses,
      unsubscribe, unsubscribeTo, headerCut, thread, ...row } = m;
    return { ...row, categories: [...row.categories] };
  };
  const newestFirst = (a: SampleMessage, b: SampleMessage) => b.date - a.date;
  const inFolder = (folderId: number) => {
    const ids = folderId === -1 ? folders.filter((f) => f.role === 'inbox').map((f) => f.id) : [folderId];
    return messages.filter((m) => ids.includes(m.folderId) && awake(m));
  };
  const focusFilter = (focused: boolean | null) => (m: SampleMessage) => focused == null || m.focused === focused;
  const find = (id: number) => {
    const m = messages.find((x) => x.id === id);
    if (!m) throw new Error(GONE);
    return m;
  };
  const folderFor = (m: SampleMessage, role: string) => {
    const f = folders.find((x) => x.accountId === m.accountId && x.role === role);
    if (!f) throw new Error(`This account has no ${role} folder.`);
    return f;
  };
  const moveTo = (m: SampleMessage, folderId: number): number => {
    const op = nextId++;
    ops.set(op, { messageId: m.id, from: m.folderId });
    m.folderId = folderId;
    m.folderName = folders.find((f) => f.id === folderId)!.name;
    return op;
  };
  const moveAll = (list: SampleMessage[], dest: (m: SampleMessage) => number) => {
    const result = list.map((m) => moveTo(m, dest(m)));
    new Set(list.map((m) => m.accountId)).forEach(changed);
    return result;
  };
  // A record whose id no row has is stored as new, so the user's work is kept.
  const upsert = <T extends { id: number }>(list: T[], record: T): number => {
    const existing = list.find((x) => x.id === record.id);
    if (existing) {
      Object.assign(existing, record);
      return existing.id;
    }
    const id = nextId++;
    list.push({ ...record, id });
    return id;
  };
  const withUnread = (): Folder[] =>
    folders.map((f) => ({ ...f, unread: messages.filter((m) => m.folderId === f.id && m.unread && awake(m)).length }));

  const commands: Record<string, (a: Args) => unknown> = {
    app_info: () => null,
    list_accounts: () => accounts.map((a) => ({ ...a })),
    reorder_accounts: ({ ids }) => {
      accounts.sort((a, b) => ids.indexOf(a.id) - ids.indexOf(b.id));
      return null;
    },
    sync_now: () => null,
    list_folders: () => withUnread(),
    set_favorite: ({ folderId, favorite }) => {
      const f = folders.find((x) => x.id === folderId);
      if (f) f.favorite = favorite;
      return null;
    },
    mark_folder_read: ({ folderId }) => {
      inFolder(folderId).forEach((m) => { m.unread = false; });
      changed(0);
      return null;
    },
    mark_ready: () => null,
    // No display server here: the page keeps to its own clock.
    frame_shown_at: () => null,
    open_link: ({ url }) => {
      // Only web and mail addresses: a javascript: address would run with the page's origin.
      if (!/^(https?|mailto):/i.test(String(url))) throw new Error('Only web and mail addresses can be opened.');
      window.open(url, '_blank', 'noopener,noreferrer');
      return null;
    },
    get_setting: ({ key }) => settings.get(key) ?? null,
    set_setting: ({ key, value }) => {
      settings.set(key, value);
      return null;
    },
    update_status: (): Available | null =>
      search.includes('update')
        ? { version: '0.2.0', notes: 'Faster search and a calmer notice bar.', how: 'install', package: 'appimage' }
        : null,
    check_update: () => null,
    install_update: () => null,
    list_messages: ({ folderId, focused, limit, offset, only }) => {
      // As the core: a page holds at most 500, and only these two filters exist.
      if (only != null && only !== 'unread' && only !== 'flagged') {
        throw 'A list can be narrowed only to "unread" or "flagged" messages.';
      }
      return inFolder(folderId)
        .filter(focusFilter(focused ?? null))
        .filter((m) => (only === 'unread' ? m.unread : only === 'flagged' ? m.flagged : true))
        .sort(newestFirst)
        .slice(offset, offset + Math.min(limit, 500))
        .map(summary);
    },
    list_pinned: ({ folderId, focused }) =>
      inFolder(folderId).filter(focusFilter(focused ?? null)).filter((m) => m.pinned).sort(newestFirst).map(summary),
    search_messages: ({ query, filters }) =>
      localSearch(messages.filter(awake), query, filters as SearchFilters, nowMs()).map(summary),
    search_server: () => 0,
    get_message: ({ id }) => {
      const { thread, ...detail } = find(id);
      return { ...detail, categories: [...detail.categories] };
    },
    thread_messages: ({ id }) => {
      const m = find(id);
      return messages.filter((x) => x.thread === m.thread && x.accountId === m.accountId).sort((a, b) => a.date - b.date).map(summary);
    },
    set_flags: ({ id, unread, flagged, pinned }) => {
      const m = find(id);
      if (unread != null) m.unread = unread;
      if (flagged != null) m.flagged = flagged;
      if (pinned != null) m.pinned = pinned;
      changed(m.accountId);
      return null;
    },
    move_messages: ({ ids, folderId, role }) => {
      const list = (ids as number[]).map(find);
      return moveAll(list, (m) => (folderId != null ? folderId : folderFor(m, role).id));
    },
    delete_messages: ({ ids }) => {
      const list = (ids as number[]).map(find);
      return moveAll(list, (m) => folderFor(m, 'trash').id);
    },
    undo_moves: ({ ops: ids }) => {
      let undone = 0;
      for (const op of ids as number[]) {
        const o = ops.get(op);
        const m = o && messages.find((x) => x.id === o.messageId);
        if (!o || !m) continue;
        m.folderId = o.from;
        m.folderName = folders.find((f) => f.id === o.from)!.name;
        ops.delete(op);
        undone++;
        changed(m.accountId);
      }
      return undone;
    },
    sweep: ({ id }) => {
      const m = find(id);
      const sender = m.fromAddress.toLowerCase();
      const list = messages.filter((x) => x.accountId === m.accountId && x.fromAddress.toLowerCase() === sender &&
        folders.find((f) => f.id === x.folderId)?.role !== 'trash');
      return moveAll(list, (x) => folderFor(x, 'trash').id);
    },
    set_categories: ({ id, categories }) => {
      find(id).categories = [...categories];
      return null;
    },
    snooze: ({ id, until }) => {
      const m = find(id);
      // Snoozed mail comes back unread, whether woken early or by its time.
      m.snoozedUntil = until ?? null;
      m.unread = true;
      changed(m.accountId);
      return null;
    },
    set_sender_focus: ({ id, focused }) => {
      const sender = find(id).fromAddress.toLowerCase();
      messages.filter((x) => x.fromAddress.toLowerCase() === sender).forEach((x) => { x.focused = focused; });
      changed(0);
      return null;
    },
    block_sender: ({ id, wholeDomain }) => {
      const m = find(id);
      const address = m.fromAddress.toLowerCase();
      const domain = address.slice(address.lastIndexOf('@') + 1);
      const entry = wholeDomain ? `@${domain}` : address;
      // Stored as the core stores it: a JSON array of texts; an unreadable value starts a fresh list.
      let blocked: string[] = [];
      try {
        const stored: unknown = JSON.parse(settings.get('blocked_senders') ?? '[]');
        if (Array.isArray(stored)) blocked = stored.filter((e): e is string => typeof e === 'string');
      } catch {
        blocked = [];
      }
      if (!blocked.includes(entry)) blocked.push(entry);
      settings.set('blocked_senders', JSON.stringify(blocked));
      const matches = (x: SampleMessage) => {
        const a = x.fromAddress.toLowerCase();
        const d = a.slice(a.lastIndexOf('@') + 1);
        return wholeDomain ? d === domain || d.endsWith(`.${domain}`) : a === address;
      };
      const list = messages.filter((x) => matches(x) && folders.find((f) => f.id === x.folderId)?.role === 'inbox');
      // One change for the whole blocking, also when nothing moved, as the core tells it.
      const ops = list.map((x) => moveTo(x, folderFor(x, 'junk').id));
      changed(0);
      return ops;
    },
    unsubscribe: ({ id }) => {
      find(id);
      return 'posted';
    },
    open_attachment: () => null,
    message_source: ({ id }) => {
      const m = find(id);
      return [
        `From: ${m.fromName} <${m.fromAddress}>`,
        `To: ${m.toAddresses}`,
        `Subject: ${m.subject}`,
        `Date: ${new Date(m.date * 1000).toUTCString()}`,
        `Message-ID: <${m.messageIdHeader}>`,
        'Content-Type: text/plain; charset=utf-8',
        '',
        m.plain,
      ].join('\r\n');
    },
    open_picked_file: () => null,
    send_message: ({ draft }) => {
      const d = draft as OutgoingDraft;
      const id = nextId++;
      const wait = Math.max(0, d.sendAt * 1000 - nowMs());
      outbox.set(id, setTimeout(() => {
        outbox.delete(id);
        const account = accounts.find((a) => a.id === d.accountId) ?? accounts[0];
        const sent = folderFor({ accountId: account.id } as SampleMessage, 'sent');
        const plain = d.html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
        messages.push({
          id: nextId++, accountId: account.id, folderId: sent.id, folderName: sent.name,
          accountAddress: account.address, fromName: account.displayName, fromAddress: account.address,
          to: d.to, subject: d.subject, preview: plain.slice(0, 140), date: Math.floor(nowMs() / 1000),
          unread: false, flagged: false, pinned: false, focused: true,
          hasAttachment: !!(d.attachments?.length || d.forwarded), categories: [], snoozedUntil: null,
          auth: '', cc: d.cc ?? '', html: d.html, plain, attachments: [],
          messageIdHeader: `sample-${id}@preview.invalid`, references: d.references ?? null,
          toAddresses: d.to, ccAddresses: d.cc ?? '',
          unsubscribe: null, unsubscribeTo: null, headerCut: false, thread: `sent-${id}`,
        });
        changed(account.id);
        emit('outbox-changed', id);
      }, wait));
      return id;
    },
    cancel_send: ({ id }) => {
      const timer = outbox.get(id);
      if (timer === undefined) return false;
      clearTimeout(timer);
      outbox.delete(id);
      return true;
    },
    list_outbox: () => [],
    // The sample outbox delivers every message, so none is ever held.
    held_sends: () => [],
    reopen_send: () => {
      throw new Error('This message is no longer held in the outbox.');
    },
    // The draft takes the message's place, as the core's does.
    edit_draft: ({ id }) => {
      const m = find(id);
      messages.splice(messages.indexOf(m), 1);
      const content = JSON.stringify({
        to: m.toAddresses, cc: m.ccAddresses, bcc: '', subject: m.subject,
        html: m.html ?? `<p>${m.plain.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')}</p>`,
        quote: '', ownSignature: '', inlineImages: [], attachments: [], inReplyTo: null,
        references: m.references, isReply: false,
      });
      const draft = { id: nextId++, accountId: m.accountId, content, updatedAt: Math.floor(nowMs() / 1000) };
      drafts.unshift(draft);
      changed(m.accountId);
      return { ...draft };
    },
    save_draft: ({ id, accountId, content }) => {
      const updatedAt = Math.floor(nowMs() / 1000);
      const existing = id != null ? drafts.find((d) => d.id === id) : undefined;
      if (existing) {
        Object.assign(existing, { accountId, content, updatedAt });
        return existing.id;
      }
      const draftId = nextId++;
      drafts.unshift({ id: draftId, accountId, content, updatedAt });
      return draftId;
    },
    list_drafts: () => drafts.map((d) => ({ ...d })),
    delete_draft: ({ id }) => {
      const i = drafts.findIndex((d) => d.id === id);
      if (i >= 0) drafts.splice(i, 1);
      return null;
    },
    suggest_contacts: ({ typed }) => {
      const t = String(typed).toLowerCase();
      const seen = new Map<string, string>();
      for (const m of messages) {
        const a = m.fromAddress.toLowerCase();
        if ((a.includes(t) || m.fromName.toLowerCase().includes(t)) && !seen.has(a)) seen.set(a, m.fromName);
      }
      return [...seen].slice(0, 8).map(([address, name]) => ({ name, address }));
    },
    // By name, as the core orders them. A plain comparison of the lower-cased
    // names: the page itself never collates, and setting up a collator for this
    // one call would cost the preview's start more than everything else it answers.
    list_signatures: () => signatures
      .map((s) => ({ ...s }))
      .sort((a, b) => byName(a.name, b.name)),
    save_signature: ({ signature }) => {
      // The core's refusal of a blank name, so the preview shows it too.
      if (!String((signature as Signature).name).trim()) throw 'Give the signature a name.';
      return upsert(signatures, signature as Signature);
    },
    delete_signature: ({ id }) => {
      const i = signatures.findIndex((s) => s.id === id);
      if (i >= 0) signatures.splice(i, 1);
      defaults = defaults.map((d) => ({
        ...d, newId: d.newId === id ? null : d.newId, replyId: d.replyId === id ? null : d.replyId,
      }));
      return null;
    },
    signature_defaults: () => defaults.map((d) => ({ ...d })),
    set_signature_defaults: ({ defaults: d }) => {
      defaults = [...defaults.filter((x) => x.accountId !== d.accountId), { ...d }];
      return null;
    },
    list_rules: () => rules.map((r) => ({ ...r })),
    save_rule: ({ rule }) => {
      // The core's two checks, so the preview shows the same refusals.
      if (!String(rule.name).trim()) throw 'Give the rule a name.';
      if (!String(rule.fromContains).trim() && !String(rule.subjectContains).trim()) {
        throw 'Add a sender or a subject to match.';
      }
      return upsert(rules, rule as Rule);
    },
    delete_rule: ({ id }) => {
      const i = rules.findIndex((r) => r.id === id);
      if (i >= 0) rules.splice(i, 1);
      return null;
    },
  };

  const syncError: Progress[] = [
    { accountId: 1, phase: 'idle', done: 0, total: 0, message: '' },
    { accountId: 2, phase: 'error', done: 0, total: 0, message: 'The mail server refused the sign-in. Check the password in Settings, Accounts.' },
    { accountId: 3, phase: 'headers', done: 1240, total: 5310, message: 'INBOX' },
  ];

  return {
    async invoke(cmd, args) {
      if (cmd in desktopOnly) throw new Error(desktopOnly[cmd] + DESKTOP_ONLY);
      const run = commands[cmd];
      if (!run) throw `Command ${cmd} not found`;
      // Answers are copies, as JSON from the core would be.
      return structuredClone(run(args));
    },
    async listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      if (event === 'sync-progress' && search.includes('syncerror')) {
        for (const p of syncError) setTimeout(() => callback(structuredClone(p)), 0);
      }
      return () => set!.delete(callback);
    },
  };
}

export type { DraftContent };
