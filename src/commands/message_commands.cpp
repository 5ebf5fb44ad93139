#include "commands/message_commands.hpp"

#include "db/messages.hpp"
#include "db/queue.hpp"

namespace commands {

asio::awaitable<MessageDetail> get_message(AppState& state, MessageServer& server, std::int64_t message_id) {
  std::optional<db::Location> location;
  {
    db::Guard guard = db::lock(state);
    if (!db::has_body(*guard, message_id)) location = db::location(*guard, message_id);
  }
  // No place on the server: the message is answered without a body.
  if (location) co_await server.ensure_body(message_id, *location);
  db::Guard guard = db::lock(state);
  co_return db::message_detail(*guard, message_id);
}

std::vector<FlagChange> flag_changes(std::optional<bool> unread, std::optional<bool> flagged) {
  std::vector<FlagChange> changes;
  if (unread) changes.push_back({"\\Seen", !*unread});
  if (flagged) changes.push_back({"\\Flagged", *flagged});
  return changes;
}

namespace {

// A message without a UID is being moved: the server copy it will have is not
// known yet. Its flag changes are queued by message, and the replay waits
// until the move has given it a UID; otherwise the next flag refresh would
// read the server's old flags back over the user's change.
void queue_until_moved(db::Connection& conn, std::int64_t message_id, const std::vector<FlagChange>& changes) {
  if (changes.empty()) return;
  const std::optional<db::Placement> placement = db::placement(conn, message_id);
  if (!placement || placement->uid) return;
  for (const FlagChange& change : changes) {
    db::enqueue_op(conn, placement->account_id, db::op_kind::flag,
                   nlohmann::json{{"flag", change.flag}, {"messageId", message_id}, {"on", change.on}}, 0);
  }
}

}  // namespace

asio::awaitable<void> set_flags(AppState& state, MessageServer& server, desktop::Events& events,
                                std::int64_t message_id, std::optional<bool> unread, std::optional<bool> flagged,
                                std::optional<bool> pinned) {
  const std::vector<FlagChange> wanted = flag_changes(unread, flagged);
  std::optional<db::Location> location;
  {
    db::Guard guard = db::lock(state);
    db::Savepoint savepoint(*guard);
    db::set_states(*guard, message_id, unread, flagged, pinned);
    location = db::location(*guard, message_id);
    if (!location) queue_until_moved(*guard, message_id, wanted);
    savepoint.release();
  }
  if (!location) {
    events.mail_changed(0);
    co_return;
  }
  events.mail_changed(location->account_id);
  std::vector<FlagChange> changes = wanted;
  if (changes.empty()) co_return;
  std::vector<FlagChange> left = co_await server.store_flags(*location, std::move(changes));
  if (left.empty()) co_return;
  db::Guard guard = db::lock(state);
  for (const FlagChange& change : left) {
    db::enqueue_op(*guard, location->account_id, db::op_kind::flag,
                   nlohmann::json{{"flag", change.flag}, {"on", change.on}, {"srcPath", location->path},
                                  {"uid", location->uid}},
                   0);
  }
}

}  // namespace commands
