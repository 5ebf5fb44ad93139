/*
 * Keeps at most one idle session per account in a map guarded by one mutex: take removes and
 * returns it, put stores one and closes any it displaces, and remove drops one. take_session lends
 * the pooled session only while the account's current IMAP settings name the same owner as the
 * session. Otherwise it opens a new one through connect_account, and return_session puts a session
 * back after its work.
 */
#include "imap/session_pool.hpp"

#include "error/error.hpp"
#include "lib/app_state.hpp"

namespace imap {

SessionPool::SessionPool(std::shared_ptr<AccountDirectory> directory, ConnectOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {}

SessionPool::~SessionPool() = default;

std::optional<Session> SessionPool::take(std::int64_t account) {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(account);
  if (it == idle_.end()) return std::nullopt;
  std::optional<Session> out(std::move(it->second));
  idle_.erase(it);
  return out;
}

void SessionPool::put(std::int64_t account, Session session) {
  // Declared outside the locked block, so a displaced session is destroyed, and thereby closed,
  // only after the lock is released.
  std::optional<Session> replaced;
  {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(account);
    if (it != idle_.end()) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(session);
    } else {
      idle_.emplace(account, std::move(session));
    }
  }
}

// take releases the lock before returning, so the session closes outside it when dropped goes out
// of scope.
void SessionPool::remove(std::int64_t account) { auto dropped = take(account); }

bool SessionPool::holds(std::int64_t account) {
  std::lock_guard lock(mutex_);
  return idle_.count(account) != 0;
}

asio::awaitable<Session> connect_account(AppState& state, std::int64_t account) {
  auto& pool = *state.sessions;
  auto login = co_await pool.directory().login(account);
  if (!login.imap) throw Error("This account has no IMAP server.");
  co_return co_await connect_with(*login.imap, login.secret, pool.options());
}

asio::awaitable<Session> take_session(AppState& state, std::int64_t account) {
  if (auto session = state.sessions->take(account)) {
    // Read after take has released the lock. With no IMAP settings, or another owner, the session
    // is dropped and a new connection is attempted.
    auto settings = co_await state.sessions->directory().imap_settings(account);
    if (settings && owner_of(*settings) == session->owner()) co_return std::move(*session);
    // Signed in elsewhere: dropped here, which closes it.
  }
  co_return co_await connect_account(state, account);
}

asio::awaitable<void> return_session(AppState& state, std::int64_t account, Session session) {
  state.sessions->put(account, std::move(session));
  co_return;
}

}  // namespace imap
