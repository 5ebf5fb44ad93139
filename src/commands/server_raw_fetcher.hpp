#pragma once

// Message sources for the commands, fetched from the account's server.

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "commands/attachments.hpp"

namespace commands {

// Fetches through sync::fetch_raw, on a session borrowed from the pool; its
// errors ("This message is no longer on the server." and the like) pass on.
class ServerRawFetcher : public RawFetcher {
 public:
  explicit ServerRawFetcher(AppState& state) : state_(state) {}
  asio::awaitable<std::string> fetch_raw(std::int64_t message_id) override;

 private:
  AppState& state_;
};

}  // namespace commands
