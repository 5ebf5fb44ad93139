#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

// The queue of server operations: changes made locally at once and carried
// out on the server later by the account's sync task.
namespace db {

// The kinds of queued operation and what their payloads hold.
namespace op_kind {
inline constexpr std::string_view move = "move";                   // messageId, srcFolderId, srcPath, uid, dstPath;
                                                                    // "sending" once a replay sent it, "expungeAfter"
                                                                    // when the message was deleted for good meanwhile;
                                                                    // "copySent" (with "dstMark", "dstMarkValidity")
                                                                    // once its COPY or MOVE went out, "copied" (with
                                                                    // "dstUid", "dstUidValidity") once it succeeded
inline constexpr std::string_view expunge = "expunge";             // srcPath, uid
inline constexpr std::string_view flag = "flag";                   // srcPath, uid, flag ("\\Seen"/"\\Flagged"), on;
                                                                    // or messageId, flag, on while its move waits
inline constexpr std::string_view mark_read = "mark-read";         // srcPath
inline constexpr std::string_view draft_upload = "draft-upload";   // draftId
inline constexpr std::string_view draft_delete = "draft-delete";   // dstPath, messageIdHeader
inline constexpr std::string_view sent_copy = "sent-copy";         // outboxId; "started" once an APPEND was sent
}  // namespace op_kind

struct Op {
  std::int64_t id = 0;
  std::string kind;
  nlohmann::json payload;  // null when the stored text is not JSON
  std::int64_t attempts = 0;
};

// Queues one operation; returns its id. A payload naming a source folder
// whose UIDVALIDITY is stored also gets "uidValidity" (and, for "mark-read",
// "lastUid": the highest UID stored in that folder).
std::int64_t enqueue_op(Connection& conn, std::int64_t account_id, std::string_view kind,
                        const nlohmann::json& payload, std::int64_t not_before);

// The account's operations due at `now`, in queue order.
std::vector<Op> due_ops(Connection& conn, std::int64_t account_id, std::int64_t now);

std::optional<Op> get_op(Connection& conn, std::int64_t op_id);
// Replaces the operation's payload.
void rewrite_payload(Connection& conn, std::int64_t op_id, const nlohmann::json& payload);
// Deletes the operation; false when no row had that id.
bool delete_op(Connection& conn, std::int64_t op_id);

// The account's queued "move" of the message (the latest, should there be
// more), while the message waits for it without a UID.
std::optional<Op> move_of_message(Connection& conn, std::int64_t account_id, std::int64_t message_id);

// Maps a row of (id, kind, payload, attempts).
Op op_row(const Statement& row);

// UIDs that queued "move" and "expunge" operations of the account take out of
// the folder. A value that is not a UID is skipped: one broken row must not
// stop the folder's sync.
std::set<std::uint32_t> pending_move_uids(Connection& conn, std::int64_t account_id, std::string_view src_path);

// UIDs that queued operations of the account remove from the folder on the
// server: "expunge", and "move" once its copy is made.
std::set<std::uint32_t> queued_removal_uids(Connection& conn, std::int64_t account_id, std::string_view src_path);

// Removes every waiting upload of the draft, whatever its account.
void drop_draft_uploads(Connection& conn, std::int64_t draft_id);

// Replaces any waiting upload of the draft (of whatever account) with one new
// upload.
void queue_draft_upload(Connection& conn, std::int64_t account_id, std::int64_t draft_id, std::int64_t not_before);

}  // namespace db
