// Laid over the stand-in bridge of fakeBridge.mjs for the settings checks: two
// accounts with their order, rules with the core's two checks, account removal
// (refused once when asked to), and a sync-progress event per account.
// Runs inside the page: it must not refer to anything outside itself.
export function extendBridgeForSettings({ failRemoval = false } = {}) {
  const inner = window.__QUILLMERE__;
  const fake = window.__fake;
  fake.args = [];
  let accounts = [
    { id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: 'mx.example.org' },
    { id: 2, address: 'me.too@gmail.com', displayName: 'Me', kind: 'gmail', authServer: null },
  ];
  let rules = [
    { id: 1, name: 'Receipts', enabled: true, fromContains: 'shop@', subjectContains: '', action: 'move', target: 'Receipts' },
  ];
  let nextId = 50;
  let refuseRemoval = failRemoval;
  const handlers = new Map();
  const progress = [
    { accountId: 1, phase: 'headers', done: 1240, total: 5310, message: 'INBOX' },
    { accountId: 2, phase: 'error', done: 0, total: 0, message: 'The mail server refused the sign-in.' },
  ];
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'list_accounts':
        return accounts.map((a) => ({ ...a }));
      case 'reorder_accounts':
        accounts = args.ids.map((id) => accounts.find((a) => a.id === id));
        return null;
      case 'remove_account':
        if (refuseRemoval) {
          refuseRemoval = false;
          return Promise.reject('The mail database is busy. Try again.');
        }
        accounts = accounts.filter((a) => a.id !== args.id);
        return null;
      case 'list_rules':
        return rules.map((r) => ({ ...r }));
      case 'save_rule': {
        const r = args.rule;
        if (!r.name.trim()) return Promise.reject('Give the rule a name.');
        if (!r.fromContains.trim() && !r.subjectContains.trim()) return Promise.reject('Add a sender or a subject to match.');
        if (r.id === 0) {
          const id = nextId++;
          rules.push({ ...r, id });
          return id;
        }
        rules = rules.map((x) => (x.id === r.id ? { ...r } : x));
        return r.id;
      }
      case 'delete_rule':
        rules = rules.filter((r) => r.id !== args.id);
        return null;
      default:
        return undefined;
    }
  };
  window.__QUILLMERE__ = Object.freeze({
    invoke(cmd, args) {
      fake.args.push([cmd, args]);
      const mine = answer(cmd, args);
      return mine === undefined ? inner.invoke(cmd, args) : Promise.resolve(mine);
    },
    listen(event, handler) {
      if (event === 'sync-progress') {
        for (const p of progress) setTimeout(() => handler({ event, payload: p }), 0);
      }
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return inner.listen(event, handler);
    },
  });
}
