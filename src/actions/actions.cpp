#include "actions/actions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/queue.hpp"
#include "db/settings.hpp"

namespace actions {
namespace {

db::Placement placement_or_fail(db::Connection& conn, std::int64_t message_id) {
  std::optional<db::Placement> placement = db::placement(conn, message_id);
  if (!placement) throw Error("This message no longer exists.");
  return *placement;
}

std::int64_t role_folder_or_fail(db::Connection& conn, std::int64_t account_id, std::string_view role) {
  std::optional<db::FolderRef> folder = db::folder_by_role(conn, account_id, role);
  if (!folder) throw Error("This account has no " + std::string(role) + " folder.");
  return folder->id;
}

// A payload member read as a signed 64-bit integer; 0 when it is missing or
// not such an integer.
std::int64_t int_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return it->get<std::int64_t>();
}

}  // namespace

std::int64_t user_hold_seconds(db::Connection& conn) {
  // The notice shows for at least 7 seconds, however short the delay.
  return std::max<std::int64_t>(db::undo_seconds(conn), 7) + 2;
}

std::optional<std::int64_t> move_to_folder(db::Shared& db, std::int64_t message_id, std::int64_t folder_id,
                                           std::int64_t now, std::int64_t hold) {
  db::Guard conn = db::lock(db);
  const db::Placement from = placement_or_fail(*conn, message_id);
  if (from.folder_id == folder_id) return std::nullopt;
  const db::FolderPath to = db::folder_path(*conn, folder_id);
  if (to.account_id != from.account_id) throw Error("Messages can only be moved within their own account.");
  if (!from.uid) throw Error("This message is still being moved. Try again in a moment.");

  const nlohmann::json payload = {{"messageId", message_id},
                                  {"srcFolderId", from.folder_id},
                                  {"srcPath", from.path},
                                  {"uid", *from.uid},
                                  {"dstPath", to.path}};
  // The local move and the queued server move stand or fall together: a
  // message shown as moved always reaches the server, and vice versa.
  db::Savepoint savepoint(*conn);
  db::move_local(*conn, message_id, folder_id, std::nullopt);
  const std::int64_t op = db::enqueue_op(*conn, from.account_id, db::op_kind::move, payload, now + hold);
  savepoint.release();
  return op;
}

std::optional<std::int64_t> move_to_role(db::Shared& db, std::int64_t message_id, std::string_view role,
                                         std::int64_t now, std::int64_t hold) {
  std::int64_t folder_id;
  {
    db::Guard conn = db::lock(db);
    const db::Placement from = placement_or_fail(*conn, message_id);
    folder_id = role_folder_or_fail(*conn, from.account_id, role);
  }
  return move_to_folder(db, message_id, folder_id, now, hold);
}

bool undo(db::Shared& db, std::int64_t op_id) {
  db::Guard conn = db::lock(db);
  std::optional<db::Op> op = db::get_op(*conn, op_id);
  if (!op || op->kind != db::op_kind::move) return false;
  // A retried move whose COPY already reached the server is no longer taken
  // back: the copy would stay behind in the destination.
  auto copied = op->payload.find("copied");
  if (copied != op->payload.end() && copied->is_boolean() && copied->get<bool>()) return false;

  db::Savepoint savepoint(*conn);
  // The sync task may have replayed and removed it meanwhile.
  if (!db::delete_op(*conn, op_id)) return false;
  const std::int64_t message_id = int_member(op->payload, "messageId");
  const std::int64_t folder_id = int_member(op->payload, "srcFolderId");
  const auto uid = static_cast<std::uint32_t>(static_cast<std::uint64_t>(int_member(op->payload, "uid")));
  db::move_local(*conn, message_id, folder_id, uid);
  savepoint.release();
  return true;
}

namespace {

// Where the server holds a message that waits in Trash without a UID, as an
// "expunge" payload: its queued move to Trash is taken back, so the message
// is still where the move would have taken it from. A move whose copy
// already reached the server goes on (it removes the source), and the copy
// in Trash is removed by the UID the server gave it. None when the server's
// UID is not known yet.
std::optional<nlohmann::json> removal_of_waiting(db::Connection& conn, std::int64_t account_id,
                                                std::int64_t message_id) {
  std::optional<db::Op> move = db::move_of_message(conn, account_id, message_id);
  if (!move || !move->payload.is_object()) return std::nullopt;
  const nlohmann::json& p = move->payload;
  auto copied = p.find("copied");
  const bool made = copied != p.end() && copied->is_boolean() && copied->get<bool>();
  const char* path = made ? "dstPath" : "srcPath";
  const char* uid = made ? "dstUid" : "uid";
  const char* validity = made ? "dstUidValidity" : "uidValidity";
  if (!p.contains(path) || !p[path].is_string() || !p.contains(uid) || !p[uid].is_number_unsigned()) return std::nullopt;
  nlohmann::json removal = {{"srcPath", p[path]}, {"uid", p[uid]}};
  if (p.contains(validity)) removal["uidValidity"] = p[validity];
  if (made) {
    // Without its validity the destination UID cannot be trusted.
    if (!removal.contains("uidValidity")) return std::nullopt;
  } else if (!db::delete_op(conn, move->id)) {
    return std::nullopt;
  }
  return removal;
}

// Deleted for good while the replay is sending its move to Trash: the
// server may already have moved it, so neither the move nor the source UID
// can be relied on. The move goes on and removes what it put in Trash.
bool follow_move_on_the_wire(db::Connection& conn, std::int64_t account_id, std::int64_t message_id) {
  std::optional<db::Op> move = db::move_of_message(conn, account_id, message_id);
  if (!move || !move->payload.is_object()) return false;
  nlohmann::json p = move->payload;
  auto sending = p.find("sending");
  if (sending == p.end() || !sending->is_boolean() || !sending->get<bool>()) return false;
  auto copied = p.find("copied");
  if (copied != p.end() && copied->is_boolean() && copied->get<bool>()) return false;
  p["expungeAfter"] = true;
  db::rewrite_payload(conn, move->id, p);
  return true;
}

}  // namespace

std::optional<std::int64_t> delete_message(db::Shared& db, std::int64_t message_id, std::int64_t now,
                                           std::int64_t hold) {
  {
    db::Guard conn = db::lock(db);
    const db::Placement where = placement_or_fail(*conn, message_id);
    if (where.role == "trash") {
      db::Savepoint savepoint(*conn);
      std::optional<nlohmann::json> removal;
      if (where.uid) {
        removal = nlohmann::json{{"srcPath", where.path}, {"uid", *where.uid}};
      } else if (follow_move_on_the_wire(*conn, where.account_id, message_id)) {
        // The move's replay queues the removal once it knows where the
        // message went.
      } else {
        // Deleted for good while its move to Trash waits (held for Undo, or
        // not yet through): the server still has it elsewhere, and the move
        // would bring it back into Trash.
        removal = removal_of_waiting(*conn, where.account_id, message_id);
        if (!removal) throw Error("This message is still being moved. Try again in a moment.");
      }
      conn->cached("DELETE FROM messages WHERE id = ?1").bind(1, message_id).run();
      if (removal) db::enqueue_op(*conn, where.account_id, db::op_kind::expunge, *removal, now);
      savepoint.release();
      return std::nullopt;
    }
  }
  return move_to_role(db, message_id, "trash", now, hold);
}

}  // namespace actions
