#pragma once

// Replay of queued server operations.

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "imap/session.hpp"
#include "lib/app_state.hpp"

namespace mailsync {

// Carries out the account's due queued operations on the server.
asio::awaitable<void> run_ops(AppState& state, std::int64_t account_id, imap::Session& session);

// UID STORE of one flag on one message of the folder; NO and BAD are errors.
asio::awaitable<void> store_flag(imap::Session& session, std::string_view path, std::uint32_t uid,
                                 std::string_view flag, bool on);

}  // namespace mailsync
