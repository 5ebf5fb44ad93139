#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "db/bodies.hpp"
#include "desktop/desktop.hpp"
#include "model/records.hpp"

// Opening a message for the reading pane and setting its flags: the store
// first, the server at once through a pooled connection when it can be had.
namespace commands {

// One \Seen or \Flagged change of a message on the server.
struct FlagChange {
  std::string flag;  // "\\Seen" or "\\Flagged"
  bool on = false;
  bool operator==(const FlagChange&) const = default;
};

// The server side of the two commands, over the session pool.
class MessageServer {
 public:
  virtual ~MessageServer() = default;
  // Fetches and stores the message's body unless it arrived meanwhile,
  // over a borrowed connection that goes back to the pool only when it
  // served without failure. Throws Error with the failure's text.
  virtual asio::awaitable<void> ensure_body(std::int64_t message_id, db::Location location) = 0;
  // Stores the changes in order over one borrowed connection and answers
  // the ones that could not be stored: from the first failure on, or all
  // of them when no connection could be had.
  virtual asio::awaitable<std::vector<FlagChange>> store_flags(db::Location location,
                                                               std::vector<FlagChange> changes) = 0;
};

// The message in full, its body fetched first when it has none and the
// message still has a place on the server.
asio::awaitable<MessageDetail> get_message(AppState& state, MessageServer& server, std::int64_t message_id);

// The changes `set_flags` makes on the server, in order: \Seen (not
// unread), then \Flagged. Pinning is local only.
std::vector<FlagChange> flag_changes(std::optional<bool> unread, std::optional<bool> flagged);

// Changes the states that are given; the server's flags follow at once, or
// by a queued "flag" operation when the server cannot take them now.
asio::awaitable<void> set_flags(AppState& state, MessageServer& server, desktop::Events& events,
                                std::int64_t message_id, std::optional<bool> unread, std::optional<bool> flagged,
                                std::optional<bool> pinned);

}  // namespace commands
