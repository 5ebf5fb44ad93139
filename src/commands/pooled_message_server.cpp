/*
 * Implements MessageServer over the session pool. Each call takes the account's session, works on
 * it, and gives it back to the pool only when every step succeeded.
 */
#include "commands/pooled_message_server.hpp"

#include <optional>
#include <utility>

#include "error/error.hpp"
#include "sync/bodies.hpp"
#include "sync/server_ops.hpp"
#include "sync/session_pool.hpp"

namespace commands {

asio::awaitable<void> PooledMessageServer::ensure_body(std::int64_t message_id, db::Location location) {
  const std::int64_t account = location.account_id;
  // A failure to take the session passes on to the caller.
  imap::Session session = co_await sync::take_session(state_, account);
  // A failure leaves here with the session, which closes it.
  co_await sync::ensure_body(state_, session, message_id);
  co_await sync::return_session(state_, account, std::move(session));
}

asio::awaitable<std::vector<FlagChange>> PooledMessageServer::store_flags(db::Location location,
                                                                          std::vector<FlagChange> changes) {
  const std::int64_t account = location.account_id;
  std::optional<imap::Session> session;
  bool connected = false;
  try {
    session.emplace(co_await sync::take_session(state_, account));
    connected = true;
  } catch (const Error&) {
  }
  // Without a session, every change comes back to the caller to be queued.
  if (!connected) co_return changes;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    bool stored = false;
    try {
      const std::string& flag = changes[i].flag;
      const bool on = changes[i].on;
      co_await sync::store_flag(*session, location.path, location.uid, flag, on);
      stored = true;
    } catch (const Error&) {
    }
    // With three changes and the second failing, the second and third come back, and the session
    // is not returned to the pool.
    if (!stored) co_return std::vector<FlagChange>(changes.begin() + static_cast<std::ptrdiff_t>(i), changes.end());
  }
  // Reached only when every change was stored.
  imap::Session done = std::move(*session);
  co_await sync::return_session(state_, account, std::move(done));
  co_return std::vector<FlagChange>{};
}

}  // namespace commands
