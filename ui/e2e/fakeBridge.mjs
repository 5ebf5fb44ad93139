// A stand-in for the shell's bridge, installed before the page's scripts run,
// for checks that need preset settings or larger folders than the sample mail.
// Runs inside the page: it must not refer to anything outside itself.
export function installFakeBridge({ settings = {}, perFolder = 5 }) {
  const now = Math.floor(Date.now() / 1000);
  const folders = [
    { id: 1, accountId: 1, name: 'Inbox', role: 'inbox', favorite: false, unread: 0, parentId: null },
    { id: 2, accountId: 1, name: 'Projects', role: 'custom', favorite: false, unread: 0, parentId: null },
    { id: 3, accountId: 1, name: 'Trash', role: 'trash', favorite: false, unread: 0, parentId: null },
    { id: 4, accountId: 1, name: 'Archive', role: 'archive', favorite: false, unread: 0, parentId: null },
  ];
  const messages = [];
  for (const f of [1, 2]) {
    for (let i = 0; i < perFolder; i++) {
      const id = f * 10000 + i;
      messages.push({
        id, accountId: 1, folderId: f, folderName: folders[f - 1].name, accountAddress: 'me@example.org',
        fromName: `Sender ${f}-${i}`, fromAddress: `s${i}@example.org`, to: 'Me', subject: `Folder ${f} message ${i}`,
        preview: 'A short preview of the message text.', date: now - i * 3600, unread: i % 3 === 0,
        flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null, auth: '',
      });
    }
  }
  const listeners = new Map();
  window.__fake = { calls: [], log: [], settings: { ...settings } };
  // An event from the core, in the shell's envelope.
  window.__fake.emit = (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload }));
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'app_info':
        return { version: '0.1.12', schemaVersion: 1, dataDir: '/tmp', cipher: 'sqlcipher 4.6', systemFont: '', systemFontLight: false };
      case 'list_accounts':
        return [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: null }];
      case 'list_folders':
        return folders;
      case 'list_messages':
        return messages.filter((m) => m.folderId === args.folderId || (args.folderId === -1 && m.folderId === 1))
          .slice(args.offset, args.offset + args.limit);
      case 'get_message': {
        const m = messages.find((x) => x.id === args.id);
        if (!m) return Promise.reject('This message no longer exists.');
        return { ...m, cc: '', html: '', plain: 'Body', attachments: [], messageIdHeader: 'x', references: '',
          toAddresses: 'me@example.org', ccAddresses: '', unsubscribe: null, unsubscribeTo: null, headerCut: false };
      }
      case 'move_messages':
        for (const id of args.ids) {
          const m = messages.find((x) => x.id === id);
          if (m) m.folderId = args.folderId ?? folders.find((f) => f.role === args.role)?.id ?? m.folderId;
        }
        return [];
      case 'get_setting':
        return window.__fake.settings[args.key] ?? null;
      case 'set_setting':
        window.__fake.settings[args.key] = args.value;
        return null;
      case 'list_pinned': case 'list_drafts': case 'list_signatures': case 'signature_defaults': case 'thread_messages':
      case 'held_sends': case 'list_outbox':
        return [];
      case 'mark_ready':
        window.__fake.readyAt = performance.now();
        return null;
      default:
        return null;
    }
  };
  window.__QUILLMERE__ = Object.freeze({
    invoke(cmd, args) {
      window.__fake.calls.push(cmd);
      window.__fake.log.push([cmd, args]);
      return Promise.resolve().then(() => answer(cmd, args));
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  });
}
