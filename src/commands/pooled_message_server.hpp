#pragma once

// The server side of opening a message and setting its flags, over the
// account's pooled IMAP session.

#include "app/app_state.hpp"
#include "commands/message_commands.hpp"

namespace commands {

// Borrows the account's session for each call; it goes back to the pool only
// after a call that served without failure, otherwise it is closed.
class PooledMessageServer : public MessageServer {
 public:
  explicit PooledMessageServer(AppState& state) : state_(state) {}
  asio::awaitable<void> ensure_body(std::int64_t message_id, db::Location location) override;
  asio::awaitable<std::vector<FlagChange>> store_flags(db::Location location,
                                                       std::vector<FlagChange> changes) override;

 private:
  AppState& state_;
};

}  // namespace commands
