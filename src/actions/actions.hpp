#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/lock.hpp"

// Local message actions: the change is made in the store at once, so every
// list is right immediately, and the matching server change is queued for the
// account's sync task. Each takes the database lock itself; callers must not
// hold it (the lock is not recursive).
namespace actions {

// How long a move waits by default before the server may see it. Callers
// that want no wait pass their current time minus this.
inline constexpr std::int64_t undo_hold_seconds = 6;

// How long a move the user made waits before the server may see it: for as
// long as the page offers to undo it. The page shows the move's Undo notice
// for the undo delay (db::undo_seconds, at most a day), or 7 seconds when
// that is shorter, from the moment the answer arrives; the 2 seconds more
// cover that trip, the trip of an Undo pressed at the notice's last moment,
// and the store's times being whole seconds.
std::int64_t user_hold_seconds(db::Connection& conn);

// Moves the message to the folder; the queued "move" is due at now + hold.
// None when the message already is in that folder.
std::optional<std::int64_t> move_to_folder(db::Shared& db, std::int64_t message_id, std::int64_t folder_id,
                                           std::int64_t now, std::int64_t hold = undo_hold_seconds);

// Moves the message to its own account's folder of `role`.
std::optional<std::int64_t> move_to_role(db::Shared& db, std::int64_t message_id, std::string_view role,
                                         std::int64_t now, std::int64_t hold = undo_hold_seconds);

// Takes back a waiting move: true when the message is back where it was.
bool undo(db::Shared& db, std::int64_t op_id);

// Moves the message to Trash (the queued move's id), or, when it is in Trash
// already, deletes it for good and queues its expunge (none). One whose move
// to Trash still waits is removed from where the server has it: the waiting
// move is taken back, or, once its copy is made, the copy is removed. Fails
// with "This message is still being moved. ..." when that place is unknown.
std::optional<std::int64_t> delete_message(db::Shared& db, std::int64_t message_id, std::int64_t now,
                                           std::int64_t hold = undo_hold_seconds);

}  // namespace actions
