/*
 * Serves the account, folder, setting, rule, signature, draft, outbox and contact commands. Most
 * of them are one store call under a lock held only for that call. The exceptions check their
 * input first and answer a sentence when it is refused. The folder list is read together with its
 * paths under one lock, then nested outside the lock by nested_folders into depth-first tree
 * order, with parent ids set.
 */
#include "commands/store_commands.hpp"

#include <map>

#include "db/accounts_folders.hpp"
#include "db/contacts.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "drafts/taken_files.hpp"
#include "error/error.hpp"
#include "imap/names.hpp"
#include "model/text.hpp"

namespace commands {

std::vector<Account> list_accounts(AppState& state) { return db::list_accounts(*db::lock(state)); }

std::vector<Folder> list_folders(AppState& state) {
  std::vector<Folder> folders;
  std::map<std::int64_t, std::string> paths;
  {
    db::Guard guard = db::lock(state);
    folders = db::list_folders(*guard);
    // Both reads share one lock so the paths match the folder list; the nesting runs after the
    // lock is released.
    paths = db::folder_paths(*guard);
  }
  return nested_folders(std::move(folders), paths);
}

std::vector<Folder> nested_folders(std::vector<Folder> folders, const std::map<std::int64_t, std::string>& paths) {
  auto path_of = [&](const Folder& f) {
    auto it = paths.find(f.id);
    // A folder with no known path gets an empty path, which yields no ancestor, so the folder
    // stays at the top.
    return it == paths.end() ? std::string() : it->second;
  };
  std::map<std::pair<std::int64_t, std::string>, std::size_t> by_path;
  for (std::size_t i = 0; i < folders.size(); ++i)
    by_path.emplace(std::make_pair(folders[i].account_id, path_of(folders[i])), i);

  // Each folder's parent: the longest of its path's ancestors that the
  // account lists. The Inbox is no parent: on servers that keep every folder
  // under "INBOX." it is the namespace, and it stands with the other roles.
  std::vector<std::vector<std::size_t>> children(folders.size() + 1);  // the last: the top
  for (std::size_t i = 0; i < folders.size(); ++i) {
    Folder& f = folders[i];
    // Any parent id the store gave is discarded; only the path decides the nesting.
    f.parent_id.reset();
    const std::string path = path_of(f);
    std::size_t parent = folders.size();
    // The inbox is never nested, because its path is not searched for a delimiter.
    const std::optional<char> delimiter = f.role == "inbox" ? std::nullopt : imap::hierarchy_delimiter(path, f.name);
    // Ancestors are tried from longest to shortest: for Work/Projects/Old, with Work listed and
    // Work/Projects not, Work/Projects is skipped and Work becomes the parent. The cut > 0 test
    // keeps a leading delimiter from yielding an empty ancestor.
    for (std::size_t cut = delimiter ? path.rfind(*delimiter) : std::string::npos; cut != std::string::npos && cut > 0;
         cut = path.rfind(*delimiter, cut - 1)) {
      const std::string ancestor = path.substr(0, cut);
      // For INBOX.Work.Old, INBOX.Work is tried first; if it is not listed, INBOX ends the search
      // and the folder goes to the top.
      if (model::ascii_iequals(ancestor, "INBOX")) break;
      auto found = by_path.find({f.account_id, ancestor});
      if (found == by_path.end()) continue;
      parent = found->second;
      f.parent_id = folders[parent].id;
      break;
    }
    // Index folders.size() is the top slot, so folders without a parent land in children.back().
    children[parent].push_back(i);
  }

  // Depth first from the top, each level in the store's order.
  std::vector<Folder> ordered;
  ordered.reserve(folders.size());
  // The ids are pushed in reverse so the stack pops them in store order. The tree is complete
  // before the walk, so a parent listed after its child still comes out before it.
  std::vector<std::size_t> stack(children.back().rbegin(), children.back().rend());
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    ordered.push_back(folders[i]);
    // Children are pushed after their parent is emitted, so each subtree follows its parent
    // directly.
    stack.insert(stack.end(), children[i].rbegin(), children[i].rend());
  }
  return ordered;
}

void reorder_accounts(AppState& state, const std::vector<std::int64_t>& ids) {
  db::reorder_accounts(*db::lock(state), ids);
}

std::optional<std::string> get_setting(AppState& state, const std::string& key) {
  return db::get_setting(*db::lock(state), key);
}

void set_setting(AppState& state, desktop::Autostart& autostart, const std::string& key, const std::string& value) {
  // The value is checked before anything is written, so a refused value leaves both the store and
  // autostart as they were.
  db::check_setting(key, value);
  db::set_setting(*db::lock(state), key, value);
  // Applied after the write; any value other than "off" turns starting at login on.
  if (key == "start_at_login") autostart.apply(value != "off");
}

std::vector<Rule> list_rules(AppState& state) { return db::list_rules(*db::lock(state)); }

std::int64_t save_rule(AppState& state, const Rule& rule) {
  if (model::trim_unicode_space(rule.name).empty()) throw Error("Give the rule a name.");
  // A rule needs a name and at least one of the two match texts, each judged after trimming
  // Unicode space.
  if (model::trim_unicode_space(rule.from_contains).empty() && model::trim_unicode_space(rule.subject_contains).empty())
    throw Error("Add a sender or a subject to match.");
  return db::save_rule(*db::lock(state), rule);
}

void delete_rule(AppState& state, std::int64_t id) { db::delete_rule(*db::lock(state), id); }

std::vector<Signature> list_signatures(AppState& state) { return db::list_signatures(*db::lock(state)); }

void delete_signature(AppState& state, std::int64_t id) { db::delete_signature(*db::lock(state), id); }

std::vector<SignatureDefaults> signature_defaults(AppState& state) {
  return db::signature_defaults(*db::lock(state));
}

void set_signature_defaults(AppState& state, const SignatureDefaults& defaults) {
  db::Guard guard = db::lock(state);
  // Checked here, so a stale id gets a sentence rather than the database's
  // own refusal.
  if (!db::account_exists(*guard, defaults.account_id)) throw Error("This account no longer exists.");
  // An unset new or reply id means no signature and is not checked.
  for (const std::optional<std::int64_t>& id : {defaults.new_id, defaults.reply_id})
    if (id && !db::signature_exists(*guard, *id)) throw Error("This signature no longer exists.");
  db::set_signature_defaults(*guard, defaults);
}

std::vector<LocalDraft> list_drafts(AppState& state) { return db::list_drafts(*db::lock(state)); }

void delete_draft(AppState& state, desktop::Events& events, desktop::Waker& waker, std::int64_t id) {
  db::Guard guard = db::lock(state);
  // The store answers an account only when it queued server work; the page
  // is told of every deleted draft.
  std::optional<db::StoredDraft> stored = db::draft(*guard, id);
  // An unknown id returns quietly: nothing is deleted and the page is not told.
  if (!stored) return;
  db::delete_draft(*guard, id);
  // The stored draft, read before the row was deleted, is what the file removal works from.
  drafts::remove_taken_files(*guard, drafts::taken_files_dir(), id, *stored);
  // The database lock is held here: the order is db, then wakers.
  waker.wake_account(stored->account_id);
  events.mail_changed(stored->account_id);
}

std::vector<OutboxItem> list_outbox(AppState& state) { return db::list_outbox(*db::lock(state)); }

bool cancel_send(AppState& state, std::int64_t id) {
  // removed answers true and absent answers false; a message already being sent, or one that may
  // have arrived, is refused with a sentence.
  switch (db::cancel_outgoing(*db::lock(state), id)) {
    case db::CancelResult::removed:
      return true;
    case db::CancelResult::absent:
      return false;
    case db::CancelResult::in_hand:
      throw Error(kAlreadySending);
    case db::CancelResult::unsure:
      throw Error(kMayHaveArrived);
  }
  // Reached only for a value outside the four results.
  return false;
}

std::vector<Contact> suggest_contacts(AppState& state, const std::string& typed) {
  return db::suggest_contacts(*db::lock(state), typed, contact_suggestions);
}

}  // namespace commands
