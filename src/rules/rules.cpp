/*
 * Applies mail rules to a newly stored message. apply takes the first rule, in list order, that
 * accepts the header, then either moves the message, sends it to trash, sets it flagged or read,
 * or sets its category. Matching is a case-insensitive substring test on the sender (display name
 * and address joined by a space) and on the subject. A blank condition passes anything, but a rule
 * whose two conditions are both blank matches nothing. Flag and read changes go through
 * set_flag_on, which writes the store and queues the server change under one lock and savepoint.
 */
#include "rules/rules.hpp"

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/queue.hpp"
#include "model/text.hpp"

namespace rules {

bool blank(std::string_view text) { return model::trim_unicode_space(text).empty(); }

namespace {

// Sets the message's flag in the store and queues the same change for the
// server when the message has a server location, in one transaction.
void set_flag_on(db::Shared& db, std::int64_t message_id, const char* imap_flag, std::optional<bool> unread,
                 std::optional<bool> flagged) {
  // The lock spans both writes, and the savepoint is released only after the state change and the
  // queued op are both done.
  db::Guard conn = db::lock(db);
  db::Savepoint savepoint(*conn);
  db::set_states(*conn, message_id, unread, flagged, std::nullopt);
  // Only a message with a server uid gets a queued op; a message known only locally changes in the
  // store alone.
  if (std::optional<db::Placement> where = db::placement(*conn, message_id); where && where->uid) {
    const nlohmann::json payload = {{"flag", imap_flag}, {"on", true}, {"srcPath", where->path}, {"uid", *where->uid}};
    db::enqueue_op(*conn, where->account_id, db::op_kind::flag, payload, 0);
  }
  savepoint.release();
}

}  // namespace

bool contains(std::string_view text, std::string_view condition) {
  const std::string_view needle = model::trim_unicode_space(condition);
  // The needle is trimmed but the text is not: a condition of only spaces trims to empty and
  // matches any text.
  if (needle.empty()) return true;
  return model::unicode_lower(text).find(model::unicode_lower(needle)) != std::string::npos;
}

std::optional<std::int64_t> apply(db::Shared& db, const std::vector<Rule>& rules, std::int64_t account_id,
                                  std::int64_t message_id, const parse::Header& header, std::int64_t now) {
  const Rule* rule = nullptr;
  for (const Rule& candidate : rules) {
    if (candidate.matches(header)) {
      rule = &candidate;
      break;
    }
  }
  if (!rule) return std::nullopt;

  // Moves made by rules are due at once: no undo window.
  const std::int64_t due_now = now - actions::undo_hold_seconds;
  if (rule->action == "move") {
    std::optional<std::int64_t> folder;
    {
      // The lock covers only the folder lookup and is dropped before move_to_folder, which is
      // passed the shared handle rather than this connection.
      db::Guard conn = db::lock(db);
      folder = db::folder_by_name(*conn, account_id, rule->target);
    }
    // An unknown target folder makes the rule do nothing: the message stays where it is and no
    // move id is returned.
    if (!folder) return std::nullopt;
    return actions::move_to_folder(db, message_id, *folder, due_now);
  }
  if (rule->action == "delete") return actions::move_to_role(db, message_id, "trash", due_now);
  if (rule->action == "flag") {
    set_flag_on(db, message_id, "\\Flagged", std::nullopt, true);
  } else if (rule->action == "read") {
    // A "read" rule clears unread in the store and queues the \Seen flag as set on the server.
    set_flag_on(db, message_id, "\\Seen", false, std::nullopt);
  } else if (rule->action == "category") {
    db::Guard conn = db::lock(db);
    db::set_categories(*conn, message_id, {rule->target});
  }
  return std::nullopt;
}

}  // namespace rules

bool Rule::matches(const parse::Header& header) const {
  // A rule without any condition would act on every message.
  if (rules::blank(from_contains) && rules::blank(subject_contains)) return false;
  if (!enabled) return false;
  const std::string sender = header.from_name + " " + header.from_address;
  return rules::contains(sender, from_contains) && rules::contains(header.subject, subject_contains);
}
