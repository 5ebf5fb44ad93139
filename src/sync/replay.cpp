#include "sync/replay.hpp"

#include <string>

#include "sync/run.hpp"

namespace mailsync {

asio::awaitable<void> run_ops(AppState& state, std::int64_t account_id, imap::Session& session) { co_return; }

asio::awaitable<void> store_flag(imap::Session& session, std::string_view path, std::uint32_t uid,
                                 std::string_view flag, bool on) {
  co_await select_once(session, path);
  const std::string set = std::to_string(uid);
  imap::expect_ok(co_await session.uid_store(set, on, flag));
}

}  // namespace mailsync
