// A stand-in for the shell's bridge holding the messages a reading test
// needs. Settings written by the page outlive a reload of the page (as the
// core's store would keep them). Runs inside the page: it must not refer to
// anything outside itself.
export function installReadingBridge({ messages, settings = {}, thread = [], source = '' }) {
  // Scripts added before the page's own also reach frames; the bridge belongs to the top page only.
  if (window !== window.top) return;
  const now = Math.floor(Date.now() / 1000);
  const folders = [
    { id: 1, accountId: 1, name: 'Inbox', role: 'inbox', favorite: false, unread: 0, parentId: null },
    { id: 2, accountId: 1, name: 'Drafts', role: 'drafts', favorite: false, unread: 0, parentId: null },
    { id: 3, accountId: 1, name: 'Archive', role: 'archive', favorite: false, unread: 0, parentId: null },
    { id: 4, accountId: 1, name: 'Trash', role: 'trash', favorite: false, unread: 0, parentId: null },
  ];
  const full = messages.map((m, i) => ({
    id: i + 1, accountId: 1, folderId: 1, folderName: 'Inbox', accountAddress: 'me@example.org',
    fromName: 'Sender', fromAddress: 'sender@example.org', to: 'Me', subject: `Message ${i + 1}`,
    preview: 'Preview', date: now - i * 3600, unread: false, flagged: false, pinned: false, focused: true,
    hasAttachment: false, categories: [], snoozedUntil: null, auth: 'id=mx.test;spf=pass;dkim=pass;dmarc=pass',
    cc: '', html: '', plain: '', attachments: [], messageIdHeader: `m${i + 1}@example.org`, references: '',
    toAddresses: 'me@example.org', ccAddresses: '', unsubscribe: null, unsubscribeTo: null, headerCut: false,
    ...m,
  }));
  const version = '0.1.12';
  // The user has seen this version's notes on what is new, which would cover the panes.
  const stored = JSON.parse(sessionStorage.getItem('qm-settings') ?? 'null') ?? { seen_version: version, ...settings };
  const summary = (m) => {
    const { cc, html, plain, attachments, messageIdHeader, references, toAddresses, ccAddresses, unsubscribe, unsubscribeTo,
      headerCut, ...s } = m;
    return s;
  };
  const listeners = new Map();
  window.__fake = { calls: [], settings: stored, detailAt: {} };
  // What the core would push to the page ("unhandled-key": a key pressed inside the mail's frame).
  window.__fake.emit = (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload }));
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'app_info':
        return { version, schemaVersion: 1, dataDir: '/data', cipher: 'sqlcipher 4.6', systemFont: '', systemFontLight: false };
      case 'list_accounts':
        return [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: 'mx.test' }];
      case 'list_folders':
        return folders;
      case 'list_messages':
        return full.filter((m) => m.folderId === args.folderId).slice(args.offset, args.offset + args.limit).map(summary);
      case 'get_message': {
        const m = full.find((x) => x.id === args.id);
        return m ? { ...m } : Promise.reject('This message no longer exists.');
      }
      case 'thread_messages':
        return thread.includes(args.id) ? thread.map((id) => summary(full.find((m) => m.id === id))) : [];
      case 'message_source':
        return source;
      case 'get_setting':
        return stored[args.key] ?? null;
      case 'set_setting':
        stored[args.key] = args.value;
        sessionStorage.setItem('qm-settings', JSON.stringify(stored));
        return null;
      case 'move_messages': case 'delete_messages':
        for (const id of args.ids) {
          const m = full.find((x) => x.id === id);
          if (m) m.folderId = 4;
        }
        return [];
      case 'list_pinned': case 'list_drafts': case 'list_signatures': case 'signature_defaults': case 'held_sends': case 'list_outbox': case 'suggest_contacts':
      case 'search_messages':
        return [];
      // The file chooser closed without a choice.
      case 'save_attachment': case 'save_message':
        return false;
      case 'mark_ready':
        window.__fake.readyAt = performance.now();
        return null;
      default:
        return null;
    }
  };
  window.__QUILLMERE__ = Object.freeze({
    invoke(cmd, args) {
      window.__fake.calls.push([cmd, args]);
      return Promise.resolve().then(() => answer(cmd, args)).then((v) => {
        if (cmd === 'get_message') window.__fake.detailAt[args.id] = performance.now();
        return v;
      });
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  });
}
