/*
 * Keeps outbox rows and local drafts, with the `sending` column of each outbox row as its state. A
 * waiting row (0) found by `due_outgoing` is claimed by `mark_sending` (0 to 1). From there
 * `record_send_failure` puts it back to 0, the two hold calls park it at 2 or 3, or `accept_send`
 * deletes it or sets 4 and queues a "sent-copy" whose worker reads `sent_copy` and then calls
 * `finish_sent_copy`. Drafts are saved and listed here; deleting one also removes its queued
 * uploads and local copies and queues their server removals for the account's sync task.
 */
#include "db/outbox_drafts.hpp"

#include <nlohmann/json.hpp>

#include "db/accounts_folders.hpp"
#include "db/json_columns.hpp"
#include "db/queue.hpp"
#include "model/json_write.hpp"
#include "parse/header.hpp"

namespace db {
std::int64_t queue_outgoing(Connection& conn, const NewOutgoing& m) {
  // The envelope recipients are stored as JSON text; `due_outgoing` and `held_message` read them
  // back through `read_string_list`.
  std::string recipients = model::column_json(nlohmann::json(m.recipients));
  conn.cached(
          "INSERT INTO outbox (account_id, raw, send_after, mail_from, recipients, to_list, subject)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
      .bind_all(m.account_id, Blob{m.raw}, m.send_after, m.mail_from, recipients, m.to_list, m.subject)
      .run();
  // The new row's id is read right after the insert, before any other insert on this connection
  // can replace it.
  return conn.last_insert_rowid();
}

std::vector<Queued> due_outgoing(Connection& conn, std::int64_t now) {
  // Only rows at 0 qualify, so rows in hand, held or accepted are skipped; the id breaks ties
  // between equal send times.
  Statement select = conn.cached(
      "SELECT id, account_id, raw, mail_from, recipients, to_list, subject, attempts FROM outbox"
      " WHERE send_after <= ?1 AND sending = 0 ORDER BY send_after, id");
  select.bind(1, now);
  std::vector<Queued> due;
  while (select.step()) {
    due.push_back(Queued{select.int64(0), select.int64(1), select.blob(2), select.text(3),
                         read_string_list(select.text(4)), select.text(5), select.text(6), select.int64(7)});
  }
  return due;
}

bool mark_sending(Connection& conn, std::int64_t outbox_id) {
  // The `sending = 0` condition makes this a claim. If two callers try the same due row, the first
  // sets it to 1 and the second changes nothing and gets false.
  conn.cached("UPDATE outbox SET sending = 1 WHERE id = ?1 AND sending = 0").bind_all(outbox_id).run();
  return conn.changes() == 1;
}

void record_send_failure(Connection& conn, std::int64_t outbox_id, std::string_view error, std::int64_t retry_at) {
  // Setting `sending` back to 0 makes the row due again once `retry_at` <= now, with the attempt
  // counted.
  conn.cached("UPDATE outbox SET attempts = attempts + 1, last_error = ?2, send_after = ?3, sending = 0 WHERE id = ?1")
      .bind_all(outbox_id, error, retry_at)
      .run();
}

void hold_unconfirmed_send(Connection& conn, std::int64_t outbox_id, std::string_view note) {
  // Unlike a refusal, this does not count an attempt.
  conn.cached("UPDATE outbox SET sending = 2, last_error = ?2 WHERE id = ?1").bind_all(outbox_id, note).run();
}

void hold_refused_send(Connection& conn, std::int64_t outbox_id, std::string_view reason) {
  conn.cached("UPDATE outbox SET sending = 3, attempts = attempts + 1, last_error = ?2 WHERE id = ?1")
      .bind_all(outbox_id, reason)
      .run();
}

void accept_send(Connection& conn, std::int64_t outbox_id, bool copy_to_sent) {
  // Without a Sent copy the row is deleted outright, whatever its state.
  if (!copy_to_sent) {
    conn.cached("DELETE FROM outbox WHERE id = ?1").bind_all(outbox_id).run();
    return;
  }
  Savepoint savepoint(conn);
  Statement select = conn.cached("SELECT account_id FROM outbox WHERE id = ?1 AND sending = 1");
  select.bind(1, outbox_id);
  // A row no longer at 1 (for example, deleted by a cancel) leaves here before anything has been
  // written.
  if (!select.step()) return;
  const std::int64_t account_id = select.int64(0);
  // Resets the cached select before the update and the enqueue run statements of their own.
  select.reset();
  conn.cached("UPDATE outbox SET sending = 4, last_error = NULL WHERE id = ?1").bind_all(outbox_id).run();
  // The payload has no "srcPath", so `enqueue_op` stores it unchanged. A `not_before` of 0 makes
  // it due at once.
  enqueue_op(conn, account_id, op_kind::sent_copy, nlohmann::json{{"outboxId", outbox_id}}, 0);
  savepoint.release();
}

std::optional<SentCopy> sent_copy(Connection& conn, std::int64_t outbox_id) {
  Statement select = conn.cached("SELECT account_id, raw, subject FROM outbox WHERE id = ?1 AND sending = 4");
  select.bind(1, outbox_id);
  if (!select.step()) return std::nullopt;
  return SentCopy{select.int64(0), select.blob(1), select.text(2)};
}

void finish_sent_copy(Connection& conn, std::int64_t outbox_id) {
  // The state guard limits the delete to an accepted row, so a row in any other state stays.
  conn.cached("DELETE FROM outbox WHERE id = ?1 AND sending = 4").bind_all(outbox_id).run();
}

int interrupt_unfinished_sends(Connection& conn, std::string_view note) {
  // Only rows at 1 move to 2. The count is this statement's number of changed rows.
  conn.cached("UPDATE outbox SET sending = 2, last_error = ?1 WHERE sending = 1").bind_all(note).run();
  return conn.changes();
}

CancelResult cancel_outgoing(Connection& conn, std::int64_t outbox_id) {
  // The delete is tried first; only when it removed nothing does the state decide. A row at 1
  // gives `in_hand`, 4 or a missing row gives `absent`, and 2 gives `unsure`.
  conn.cached("DELETE FROM outbox WHERE id = ?1 AND sending IN (0, 3)").bind_all(outbox_id).run();
  if (conn.changes() == 1) return CancelResult::removed;
  Statement select = conn.cached("SELECT sending FROM outbox WHERE id = ?1");
  select.bind(1, outbox_id);
  if (!select.step()) return CancelResult::absent;
  switch (static_cast<SendState>(select.int64(0))) {
    case SendState::in_hand:
      return CancelResult::in_hand;
    case SendState::accepted:
      return CancelResult::absent;
    // Any other stored value is also reported as unsure.
    default:
      return CancelResult::unsure;
  }
}

std::vector<HeldSend> held_sends(Connection& conn) {
  Statement select = conn.cached(
      "SELECT id, account_id, subject, coalesce(last_error, '') FROM outbox WHERE sending IN (2, 3) ORDER BY id");
  std::vector<HeldSend> held;
  while (select.step()) held.push_back(HeldSend{select.int64(0), select.int64(1), select.text(2), select.text(3)});
  return held;
}

std::optional<HeldMessage> held_message(Connection& conn, std::int64_t outbox_id) {
  // Waiting rows (0) count as well, so a scheduled message can be taken back. Rows at 1 or 4 are
  // excluded.
  Statement select =
      conn.cached("SELECT account_id, raw, recipients FROM outbox WHERE id = ?1 AND sending IN (0, 2, 3)");
  select.bind(1, outbox_id);
  if (!select.step()) return std::nullopt;
  return HeldMessage{select.int64(0), select.blob(1), read_string_list(select.text(2))};
}

bool remove_held(Connection& conn, std::int64_t outbox_id) {
  // Uses the same states as `held_message`. If `mark_sending` claims the row between the two
  // calls, this deletes nothing and returns false.
  conn.cached("DELETE FROM outbox WHERE id = ?1 AND sending IN (0, 2, 3)").bind_all(outbox_id).run();
  return conn.changes() == 1;
}

std::vector<OutboxItem> list_outbox(Connection& conn) {
  Statement select = conn.cached(
      "SELECT id, account_id, to_list, subject, send_after, attempts, last_error FROM outbox WHERE sending <> 4"
      " ORDER BY send_after, id");
  std::vector<OutboxItem> items;
  while (select.step()) {
    items.push_back(OutboxItem{select.int64(0), select.int64(1), select.text(2), select.text(3), select.int64(4),
                               select.int64(5), select.opt_text(6)});
  }
  return items;
}

bool waits_in_outbox(Connection& conn, std::string_view message_id) {
  // The header block only: the rows are few, and the body of a message
  // (a quoted or forwarded one) may name any id.
  Statement select = conn.cached(
      "SELECT substr(raw, 1, CASE instr(raw, CAST(X'0D0A0D0A' AS BLOB)) WHEN 0 THEN length(raw)"
      " ELSE instr(raw, CAST(X'0D0A0D0A' AS BLOB)) + 3 END) FROM outbox WHERE sending = 0");
  // Each blob ends just after the first CRLFCRLF; if the pattern starts at byte 100, the substr
  // keeps bytes 1 to 103. A message with no blank line is returned whole.
  while (select.step()) {
    const std::vector<unsigned char> header = select.blob(0);
    const std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
    // Returns at the first waiting row whose parsed Message-ID equals the one given.
    if (parse::parse_header(text).message_id == message_id) return true;
  }
  return false;
}

std::int64_t save_draft(Connection& conn, const DraftSave& d) {
  if (d.id) {
    conn.cached(
            "UPDATE drafts SET account_id = ?2, content = ?3, updated_at = ?4,"
            " taken_folder = coalesce(?5, taken_folder) WHERE id = ?1")
        .bind_all(*d.id, d.account_id, d.content, d.updated_at, d.taken_folder)
        .run();
    // If no row had that id, the call falls through and inserts a new draft. The update never
    // touches `message_id`, and a null `taken_folder` keeps the stored one.
    if (conn.changes() > 0) return *d.id;
  }
  conn.cached(
          "INSERT INTO drafts (account_id, content, updated_at, message_id, taken_folder) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind_all(d.account_id, d.content, d.updated_at, d.message_id, d.taken_folder)
      .run();
  return conn.last_insert_rowid();
}

bool draft_message_id_taken(Connection& conn, std::string_view message_id, std::optional<std::int64_t> except_id) {
  // With no `except_id`, `id IS NOT NULL` holds for every row, so any draft with that Message-ID
  // counts.
  Statement select = conn.cached("SELECT 1 FROM drafts WHERE message_id = ?1 AND id IS NOT ?2 LIMIT 1");
  select.bind_all(message_id, except_id);
  return select.step();
}

std::vector<LocalDraft> list_drafts(Connection& conn) {
  Statement select = conn.cached("SELECT id, account_id, content, updated_at FROM drafts ORDER BY updated_at DESC");
  std::vector<LocalDraft> drafts;
  while (select.step())
    drafts.push_back(LocalDraft{select.int64(0), select.int64(1), select.text(2), select.int64(3)});
  return drafts;
}

std::optional<StoredDraft> draft(Connection& conn, std::int64_t draft_id) {
  Statement select = conn.cached("SELECT account_id, content, message_id, taken_folder FROM drafts WHERE id = ?1");
  select.bind(1, draft_id);
  if (!select.step()) return std::nullopt;
  return StoredDraft{select.int64(0), select.text(1), select.opt_text(2), select.opt_text(3)};
}

std::optional<nlohmann::json> draft_replaces(Connection& conn, std::int64_t draft_id) {
  Statement select = conn.cached("SELECT replaces FROM drafts WHERE id = ?1");
  select.bind(1, draft_id);
  // A row with no stored target, or no row at all, gives none.
  if (!select.step() || select.is_null(0)) return std::nullopt;
  // Parsing does not throw. Broken text gives a discarded value, which is not an object and so
  // gives none, as does valid JSON that is not an object.
  nlohmann::json target = nlohmann::json::parse(select.text(0), nullptr, false);
  if (!target.is_object()) return std::nullopt;
  return target;
}

void set_draft_replaces(Connection& conn, std::int64_t draft_id, const std::optional<nlohmann::json>& target) {
  std::optional<std::string> text;
  // With no target the bound text is null, which clears the column.
  if (target) text = model::column_json(*target);
  conn.cached("UPDATE drafts SET replaces = ?2 WHERE id = ?1").bind_all(draft_id, text).run();
}

// The local copy is found through `messages_by_message_id`: left to itself
// the planner walks the whole account by `messages_by_thread_key`.
std::optional<std::int64_t> delete_draft(Connection& conn, std::int64_t draft_id) {
  // The draft is read before the savepoint; for an unknown id the call returns none and writes
  // nothing.
  std::optional<StoredDraft> stored = draft(conn, draft_id);
  if (!stored) return std::nullopt;
  Savepoint savepoint(conn);
  // Waiting uploads go first, so none of them can run for a draft that is gone.
  drop_draft_uploads(conn, draft_id);
  std::optional<FolderRef> drafts_folder = folder_by_role(conn, stored->account_id, "drafts");
  std::optional<std::int64_t> result;
  // The local Drafts copy is removed and a "draft-delete" queued only when both the stored
  // Message-ID and the account's Drafts folder exist.
  if (stored->message_id && drafts_folder) {
    conn.cached(
            "DELETE FROM messages WHERE id IN (SELECT id FROM messages INDEXED BY messages_by_message_id"
            " WHERE account_id = ?1 AND message_id = ?2"
            " AND id IN (SELECT message_id FROM message_folders WHERE folder_id = ?3))")
        .bind_all(stored->account_id, *stored->message_id, drafts_folder->id)
        .run();
    // The payload names "dstPath", not "srcPath", so `enqueue_op` adds no folder state to it.
    enqueue_op(conn, stored->account_id, op_kind::draft_delete,
               nlohmann::json{{"dstPath", drafts_folder->path}, {"messageIdHeader", *stored->message_id}}, 0);
    result = stored->account_id;
  }
  if (std::optional<nlohmann::json> replaced = draft_replaces(conn, draft_id)) {
    // Not removed yet: the draft goes before its first copy landed. Its local
    // copy goes at once, and the queued removal keeps the sync from fetching
    // it again meanwhile.
    // A UID names the copy only under the UIDVALIDITY it was read with:
    // after the folder was renumbered, it is another message's.
    const auto path = replaced->find("srcPath");
    const auto uid = replaced->find("uid");
    const auto validity = replaced->find("uidValidity");
    std::optional<std::int64_t> uid_validity;
    // Without an unsigned "uidValidity" this stays none, and `IS ?4` then matches only folders
    // whose stored UIDVALIDITY is null.
    if (validity != replaced->end() && validity->is_number_unsigned()) uid_validity = validity->get<std::int64_t>();
    // Unless the path is a string and the UID an unsigned number, nothing is removed or queued for
    // the replaced copy, yet the draft itself is still deleted.
    if (path != replaced->end() && path->is_string() && uid != replaced->end() && uid->is_number_unsigned()) {
      conn.cached(
              "DELETE FROM messages WHERE id IN (SELECT mf.message_id FROM message_folders mf"
              " JOIN folders f ON f.id = mf.folder_id WHERE f.account_id = ?1 AND f.path = ?2 AND mf.uid = ?3"
              " AND f.uid_validity IS ?4)")
          .bind_all(stored->account_id, path->get<std::string>(), uid->get<std::int64_t>(), uid_validity)
          .run();
      // The stored target is queued as it is. If it already has "uidValidity", `enqueue_op` leaves
      // that value unchanged.
      enqueue_op(conn, stored->account_id, op_kind::expunge, *replaced, 0);
      result = stored->account_id;
    }
  }
  // The draft row goes last, inside the same savepoint as the removals above.
  conn.cached("DELETE FROM drafts WHERE id = ?1").bind(1, draft_id).run();
  savepoint.release();
  // The result is the account if either removal was queued, so its sync task knows it has work.
  return result;
}

}  // namespace db
