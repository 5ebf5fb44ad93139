#include "db/queue.hpp"

#include "model/json_write.hpp"

namespace db {
namespace {

// A UID names a message only together with its folder's UIDVALIDITY (RFC
// 3501 2.3.1.1): the payload keeps the value the UID was read under, and the
// replay drops the operation when the folder was renumbered since. A
// "mark-read" also keeps the highest UID stored in the folder, so that mail
// that arrived after the user marked the folder read stays unread.
nlohmann::json with_folder_state(Connection& conn, std::int64_t account_id, std::string_view kind,
                                 const nlohmann::json& payload) {
  if (!payload.is_object() || payload.contains("uidValidity")) return payload;
  auto path = payload.find("srcPath");
  if (path == payload.end() || !path->is_string()) return payload;
  Statement select = conn.cached(
      "SELECT f.uid_validity, (SELECT max(uid) FROM message_folders WHERE folder_id = f.id) FROM folders f"
      " WHERE f.account_id = ?1 AND f.path = ?2");
  select.bind_all(account_id, path->get<std::string>());
  if (!select.step() || select.is_null(0)) return payload;
  nlohmann::json out = payload;
  out["uidValidity"] = select.uint32(0);
  if (kind == op_kind::mark_read && !select.is_null(1)) out["lastUid"] = select.uint32(1);
  return out;
}

}  // namespace

std::int64_t enqueue_op(Connection& conn, std::int64_t account_id, std::string_view kind,
                        const nlohmann::json& payload, std::int64_t not_before) {
  std::string text = model::column_json(with_folder_state(conn, account_id, kind, payload));
  Statement insert = conn.cached(
      "INSERT INTO pending_ops (account_id, kind, payload, not_before) VALUES (?1, ?2, ?3, ?4)");
  insert.bind_all(account_id, kind, text, not_before).run();
  return conn.last_insert_rowid();
}

Op op_row(const Statement& row) {
  Op op;
  op.id = row.int64(0);
  op.kind = row.text(1);
  op.payload = nlohmann::json::parse(row.text(2), nullptr, /*allow_exceptions=*/false);
  if (op.payload.is_discarded()) op.payload = nullptr;
  op.attempts = row.int64(3);
  return op;
}

std::vector<Op> due_ops(Connection& conn, std::int64_t account_id, std::int64_t now) {
  Statement select = conn.cached(
      "SELECT id, kind, payload, attempts FROM pending_ops WHERE account_id = ?1 AND not_before <= ?2 ORDER BY id");
  select.bind_all(account_id, now);
  std::vector<Op> ops;
  while (select.step()) ops.push_back(op_row(select));
  return ops;
}

std::optional<Op> move_of_message(Connection& conn, std::int64_t account_id, std::int64_t message_id) {
  Statement select = conn.cached(
      "SELECT id, kind, payload, attempts FROM pending_ops WHERE account_id = ?1 AND kind = 'move'"
      " AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.messageId') END = ?2"
      " ORDER BY id DESC LIMIT 1");
  select.bind_all(account_id, message_id);
  if (!select.step()) return std::nullopt;
  return op_row(select);
}

std::optional<Op> get_op(Connection& conn, std::int64_t op_id) {
  Statement select = conn.cached("SELECT id, kind, payload, attempts FROM pending_ops WHERE id = ?1");
  select.bind(1, op_id);
  if (!select.step()) return std::nullopt;
  return op_row(select);
}

void rewrite_payload(Connection& conn, std::int64_t op_id, const nlohmann::json& payload) {
  conn.cached("UPDATE pending_ops SET payload = ?2 WHERE id = ?1").bind_all(op_id, model::column_json(payload)).run();
}

bool delete_op(Connection& conn, std::int64_t op_id) {
  conn.cached("DELETE FROM pending_ops WHERE id = ?1").bind(1, op_id).run();
  return conn.changes() > 0;
}

namespace {

// The UIDs of the folder that the account's queued operations matching
// `which` name. json_extract fails on text that is not JSON; the CASE keeps
// a broken row from failing the statement (it simply matches nothing).
std::set<std::uint32_t> queued_uids(Connection& conn, std::int64_t account_id, std::string_view src_path,
                                    std::string_view which) {
  Statement select = conn.cached(
      "SELECT CASE WHEN json_valid(payload) AND json_type(payload, '$.uid') = 'integer'"
      " THEN json_extract(payload, '$.uid') END FROM pending_ops\n"
      "WHERE account_id = ?1 AND " + std::string(which) +
      " AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.srcPath') END = ?2");
  select.bind_all(account_id, src_path);
  std::set<std::uint32_t> uids;
  while (select.step()) {
    if (select.is_null(0)) continue;  // missing, not an integer, or a broken payload
    std::int64_t value = select.int64(0);
    if (value >= 0 && value <= 0xFFFFFFFFLL) uids.insert(static_cast<std::uint32_t>(value));
  }
  return uids;
}

}  // namespace

std::set<std::uint32_t> pending_move_uids(Connection& conn, std::int64_t account_id, std::string_view src_path) {
  return queued_uids(conn, account_id, src_path, "kind IN ('move', 'expunge')");
}

std::set<std::uint32_t> queued_removal_uids(Connection& conn, std::int64_t account_id, std::string_view src_path) {
  return queued_uids(conn, account_id, src_path,
                     "(kind = 'expunge' OR (kind = 'move' AND CASE WHEN json_valid(payload)"
                     " THEN json_type(payload, '$.copied') END = 'true'))");
}

void drop_draft_uploads(Connection& conn, std::int64_t draft_id) {
  conn.cached(
          "DELETE FROM pending_ops WHERE kind = 'draft-upload'"
          " AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.draftId') END = ?1")
      .bind(1, draft_id)
      .run();
}

void queue_draft_upload(Connection& conn, std::int64_t account_id, std::int64_t draft_id, std::int64_t not_before) {
  Savepoint savepoint(conn);
  drop_draft_uploads(conn, draft_id);
  enqueue_op(conn, account_id, op_kind::draft_upload, nlohmann::json{{"draftId", draft_id}}, not_before);
  savepoint.release();
}

}  // namespace db
