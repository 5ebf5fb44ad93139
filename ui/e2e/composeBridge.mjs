// Laid over the stand-in bridge of fakeBridge.mjs for the composing checks:
// drafts, sending with an outbox that Undo can empty, contacts, signatures with
// account defaults, and a received message in HTML with a tracking pixel.
// Every command's arguments are recorded in window.__fake.args. With `held`
// (the core's answers in tests/fixtures/held-send.json), the outbox holds one
// message that may not have arrived until it is taken back as a draft. With
// `html`, every received message has that HTML body.
// Runs inside the page: it must not refer to anything outside itself.
export function extendBridgeForCompose({ tooLate = false, failSend = null, lines = 0, held = null, html = null } = {}) {
  const inner = window.__QUILLMERE__;
  const fake = window.__fake;
  fake.args = [];
  let nextId = 500;
  const drafts = [];
  const HELD_ANSWER = held;
  const outbox = new Set();
  let sendRefusal = failSend;
  let signatures = [
    { id: 1, name: 'Work', html: '<p>Maya Lind<br>Studio</p>', layout: 'left', image: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' },
    { id: 2, name: 'Short', html: '<p>— Maya</p>', layout: 'text', image: '' },
  ];
  let defaults = [{ accountId: 1, newId: 2, replyId: 1 }];
  const byName = (a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase());
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'get_message':
        return inner.invoke('get_message', args).then((m) => ({
          ...m,
          // A long plain-text message, as forwarding turns it into the body.
          ...(lines > 0 ? { plain: Array.from({ length: lines }, (_, i) => `Line ${i} of a long message.`).join('\n\n') } : {}),
          html: html ?? ('<p>Lunch on Friday?</p><img src="https://t.example/open.gif" width="1" height="1">'
            + '<p><a href="https://shop.example/menu?utm_source=mail&amp;day=fri">Menu</a></p>'),
          messageIdHeader: `m${m.id}@example.org`, references: 'root@example.org',
          toAddresses: 'Me <me@example.org>, cy@example.org', ccAddresses: '',
        }));
      case 'send_message':
        if (sendRefusal) {
          const r = sendRefusal;
          sendRefusal = null;
          return Promise.reject(r);
        }
        outbox.add(nextId);
        return nextId++;
      case 'cancel_send':
        return !tooLate && outbox.delete(args.id);
      case 'held_sends':
        return held ? held.heldSends : [];
      case 'reopen_send': {
        if (!held || held.heldSends[0]?.id !== args.id) return Promise.reject('This message is no longer held in the outbox.');
        held = null;
        const d = { ...HELD_ANSWER.reopenSend };
        drafts.unshift(d);
        return { ...d };
      }
      case 'save_draft': {
        const id = args.id ?? nextId++;
        const i = drafts.findIndex((d) => d.id === id);
        const d = { id, accountId: args.accountId, content: args.content, updatedAt: Math.floor(Date.now() / 1000) };
        if (i >= 0) drafts[i] = d;
        else drafts.unshift(d);
        return id;
      }
      case 'list_drafts':
        return drafts.map((d) => ({ ...d }));
      case 'delete_draft': {
        const i = drafts.findIndex((d) => d.id === args.id);
        if (i >= 0) drafts.splice(i, 1);
        return null;
      }
      case 'suggest_contacts': {
        const t = args.typed.toLowerCase();
        return [
          { name: 'Alice Doe', address: 'alice@example.org' },
          { name: '', address: 'alfred@example.org' },
        ].filter((c) => c.name.toLowerCase().includes(t) || c.address.includes(t));
      }
      case 'list_signatures':
        return signatures.map((s) => ({ ...s })).sort(byName);
      case 'signature_defaults':
        return defaults.map((d) => ({ ...d }));
      case 'save_signature': {
        const s = args.signature;
        if (!s.name.trim()) return Promise.reject('Give the signature a name.');
        if (s.id === 0) {
          const id = nextId++;
          signatures.push({ ...s, id });
          return id;
        }
        signatures = signatures.map((x) => (x.id === s.id ? { ...s } : x));
        return s.id;
      }
      case 'delete_signature':
        signatures = signatures.filter((x) => x.id !== args.id);
        return null;
      case 'set_signature_defaults':
        defaults = [...defaults.filter((d) => d.accountId !== args.defaults.accountId), { ...args.defaults }];
        return null;
      case 'pick_attachments':
        return ['/home/maya/Documents/plan.pdf', '/home/maya/Documents/plan.pdf'];
      case 'open_picked_file':
        return null;
      default:
        return inner.invoke(cmd, args);
    }
  };
  window.__QUILLMERE__ = Object.freeze({
    invoke(cmd, args) {
      fake.args.push([cmd, args]);
      return Promise.resolve().then(() => answer(cmd, args));
    },
    listen: (event, handler) => inner.listen(event, handler),
  });
}
