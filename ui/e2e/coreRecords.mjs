// The records the core sends, as the core itself wrote them
// (ui/tests/fixtures/core-records.json, kept up to date by the core's test
// PageRecords.FixtureHoldsWhatTheCoreWrites), and a check of any answer or
// event payload against them: same members, and each member of a JSON type the
// core sends for it. The unit tests check the preview backend with it; the
// browser tests put it between the page and every stand-in bridge.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export function readCoreRecords() {
  const file = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'fixtures', 'core-records.json');
  return JSON.parse(readFileSync(file, 'utf8'));
}

/**
 * `answer(command, value)` and `event(name, payload)` list what differs from
 * the core's records (empty when nothing does). Self-contained: the browser
 * tests serialise it into the page.
 */
export function coreRecordChecker(fixture) {
  // What each command answers and each event carries: a record of the
  // fixture, a JSON type ("integer", "string", "boolean", "null"), "[]" for a
  // list of it, "|" between alternatives.
  const answers = {
    app_info: 'AppInfo|null', // null: the browser preview's answer
    list_accounts: 'Account[]', add_account: 'Account', google_sign_in: 'Account', remove_account: 'null',
    reorder_accounts: 'null', sync_now: 'null', list_folders: 'Folder[]', set_favorite: 'null',
    mark_folder_read: 'null', mark_ready: 'null', open_link: 'null', get_setting: 'string|null',
    set_setting: 'null', update_status: 'Available|null', check_update: 'Available|null', install_update: 'null',
    list_messages: 'MessageSummary[]', list_pinned: 'MessageSummary[]', search_messages: 'MessageSummary[]',
    search_server: 'integer', get_message: 'MessageDetail', thread_messages: 'MessageSummary[]',
    set_flags: 'null', move_messages: 'integer[]', delete_messages: 'integer[]', undo_moves: 'integer',
    sweep: 'integer[]', set_categories: 'null', snooze: 'null', set_sender_focus: 'null',
    block_sender: 'integer[]', unsubscribe: 'string', open_attachment: 'null', save_attachment: 'boolean',
    save_message: 'boolean', message_source: 'string', pick_attachments: 'string[]', open_picked_file: 'null',
    send_message: 'integer', cancel_send: 'boolean', list_outbox: 'OutboxItem[]', held_sends: 'SendFailed[]',
    reopen_send: 'LocalDraft', edit_draft: 'LocalDraft', save_draft: 'integer',
    list_drafts: 'LocalDraft[]', delete_draft: 'null', suggest_contacts: 'Contact[]',
    list_signatures: 'Signature[]', save_signature: 'integer', delete_signature: 'null',
    signature_defaults: 'SignatureDefaults[]', set_signature_defaults: 'null', list_rules: 'Rule[]',
    save_rule: 'integer', delete_rule: 'null',
  };
  const events = {
    'mail-changed': 'integer', 'sync-progress': 'Progress', 'send-failed': 'SendFailed',
    'sent-copy-failed': 'SendFailed', 'send-held': 'SendFailed', 'update-available': 'Available|null',
    'outbox-changed': 'integer', 'unhandled-key': 'UnhandledKey', 'press-made': 'PressMade',
  };
  const plain = { integer: 0, string: '', boolean: false, null: null };

  const kindOf = (v) => {
    if (v === null) return 'null';
    if (Array.isArray(v)) return 'array';
    if (typeof v === 'number') return Number.isInteger(v) ? 'integer' : 'number';
    return typeof v;
  };

  // The type the samples show: their kinds, an object's members, a list's elements.
  const typeOf = (samples) => {
    const type = { kinds: new Set(samples.map(kindOf)), members: null, items: null };
    const objects = samples.filter((v) => kindOf(v) === 'object');
    if (objects.length > 0) {
      type.members = {};
      for (const key of new Set(objects.flatMap(Object.keys))) type.members[key] = typeOf(objects.map((o) => o[key]));
    }
    const items = samples.filter(Array.isArray).flat();
    if (items.length > 0) type.items = typeOf(items);
    return type;
  };

  // The samples a type written as above stands for.
  const samplesOf = (written) => written.split('|').flatMap((name) => {
    const list = name.endsWith('[]');
    const base = list ? name.slice(0, -2) : name;
    let one;
    if (base in plain) one = [plain[base]];
    else if (fixture.records[base]) one = fixture.records[base];
    else throw new Error(`no record ${base} in the core's fixture`);
    return list ? [one] : one;
  });

  const faults = (value, type, path, out) => {
    const kind = kindOf(value);
    if (!type.kinds.has(kind)) {
      out.push(`${path} is ${kind === 'undefined' ? 'missing' : kind}; the core sends ${[...type.kinds].join(' or ')}`);
      return out;
    }
    if (kind === 'object' && type.members) {
      for (const key of Object.keys(value)) if (!(key in type.members)) out.push(`${path}.${key} is not sent by the core`);
      for (const [key, member] of Object.entries(type.members)) faults(value[key], member, `${path}.${key}`, out);
    }
    if (kind === 'array' && type.items) value.forEach((v, i) => faults(v, type.items, `${path}[${i}]`, out));
    return out;
  };

  const typesOf = (table) => Object.fromEntries(Object.entries(table).map(([k, w]) => [k, typeOf(samplesOf(w))]));
  const answerTypes = typesOf(answers);
  const eventTypes = typesOf(events);
  return {
    answers,
    events,
    answer: (command, value) => (answerTypes[command] ? faults(value, answerTypes[command], command, []) : []),
    event: (name, payload) => (eventTypes[name] ? faults(payload, eventTypes[name], name, []) : []),
    record: (name, value) => faults(value, typeOf(samplesOf(name)), name, []),
  };
}

/**
 * Runs in the page before its scripts: every bridge put on the page is wrapped
 * so that each answer and event payload it gives is checked, and each
 * difference is reported through `report` (and shown on the console).
 * Self-contained apart from its arguments.
 */
export function installRecordGuard(makeChecker, fixture) {
  if (window !== window.top) return;
  const check = makeChecker(fixture);
  const report = (what, found) => {
    if (found.length === 0) return;
    const text = `Not what the core sends: ${found.join('; ')}`;
    console.error(text);
    window.__recordFault?.(text);
  };
  const wrap = (bridge) => bridge && Object.freeze({
    invoke(cmd, args) {
      return Promise.resolve(bridge.invoke(cmd, args)).then((answer) => {
        report(cmd, check.answer(cmd, answer));
        return answer;
      });
    },
    listen(event, handler) {
      return bridge.listen(event, (envelope) => {
        report(event, check.event(event, envelope?.payload));
        handler(envelope);
      });
    },
  });
  // A bridge installed before the guard is wrapped as well.
  let current = wrap(window.__QUILLMERE__);
  Object.defineProperty(window, '__QUILLMERE__', {
    configurable: true,
    get: () => current,
    set: (bridge) => { current = wrap(bridge); },
  });
}

/** The guard as an init script for a page or a browser context. */
export function recordGuardScript() {
  return `(${installRecordGuard})(${coreRecordChecker}, ${JSON.stringify(readCoreRecords())});`;
}
