/*
 * Lends and takes back one idle IMAP session per account, guarded by one mutex, and opens new
 * sessions through an AccountDirectory that supplies the settings and credentials. take_session
 * draws from the pool or falls back to connect_account, which records the signed-in owner through
 * opened. return_session hands the session to put, which keeps it only while its owner matches
 * that record. remove empties the owner, so sessions lent out before the removal are closed when
 * they come back.
 */
#include "sync/session_pool.hpp"

#include "app/app_state.hpp"
#include "app/credentials.hpp"
#include "error/error.hpp"

inline namespace quillmere {
namespace sync {
namespace {

class StoredAccounts final : public AccountDirectory {
 public:
  explicit StoredAccounts(platform::SecretStore& store) : store_(store) {}

  asio::awaitable<Login> login(const AppState& state, std::int64_t account) override {
    auto reading = account_secret(state, account, oauth::Endpoints{}, store_);
    AccountSecret found = co_await std::move(reading);
    co_return Login{std::move(found.settings.imap), std::move(found.secret)};
  }

 private:
  platform::SecretStore& store_;
};

}  // namespace

std::shared_ptr<AccountDirectory> stored_accounts(platform::SecretStore& store) {
  return std::make_shared<StoredAccounts>(store);
}

SessionPool::SessionPool(std::shared_ptr<AccountDirectory> directory, imap::ConnectOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {}

SessionPool::~SessionPool() = default;

// Moves the idle session out and erases its entry, so two callers never hold the same session; an
// account with none answers nullopt.
std::optional<imap::Session> SessionPool::take(std::int64_t account) {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(account);
  if (it == idle_.end()) return std::nullopt;
  std::optional<imap::Session> out(std::move(it->second));
  idle_.erase(it);
  return out;
}

void SessionPool::put(std::int64_t account, imap::Session session) {
  std::optional<imap::Session> closed;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  auto owner = owners_.find(account);
  // The first session put for an account with no recorded owner sets that owner.
  if (owner == owners_.end()) {
    owners_.emplace(account, session.owner());
  } else if (owner->second != session.owner()) {
    // An owner that differs from the recorded one, including the empty owner left by remove,
    // closes the returning session.
    closed.emplace(std::move(session));
    return;
  }
  auto it = idle_.find(account);
  if (it != idle_.end()) {
    // The older idle session goes into `closed`, so at most one stays kept per account.
    closed.emplace(std::move(it->second));
    it->second = std::move(session);
  } else {
    idle_.emplace(account, std::move(session));
  }
}

void SessionPool::opened(std::int64_t account, const std::string& owner) {
  std::lock_guard lock(mutex_);
  owners_[account] = owner;
}

void SessionPool::remove(std::int64_t account) {
  // take locks the mutex itself, so it must run before the lock below is taken; `closed` is
  // declared first, so the session it holds is dropped only after that lock is released.
  std::optional<imap::Session> closed = take(account);
  std::lock_guard lock(mutex_);
  owners_[account] = "";
}

bool SessionPool::holds(std::int64_t account) {
  std::lock_guard lock(mutex_);
  return idle_.count(account) != 0;
}

asio::awaitable<imap::Session> connect_account(AppState& state, std::int64_t account) {
  auto& pool = *state.sessions;
  auto reading = pool.directory().login(state, account);
  AccountDirectory::Login login = co_await std::move(reading);
  if (!login.imap) throw Error("This account has no IMAP server.");
  auto opening = imap::connect_with(*login.imap, login.secret, pool.options());
  imap::Session session = co_await std::move(opening);
  pool.opened(account, session.owner());
  co_return session;
}

asio::awaitable<imap::Session> take_session(AppState& state, std::int64_t account) {
  if (auto session = state.sessions->take(account)) co_return std::move(*session);
  co_return co_await connect_account(state, account);
}

asio::awaitable<void> return_session(AppState& state, std::int64_t account, imap::Session session) {
  if (session.stored_flags()) {
    // Flags stored in the selected folder reach other sessions on some
    // servers only when this one leaves it; a session that cannot leave is
    // closed instead, which publishes them too.
    bool left = false;
    try {
      co_await session.leave();
      left = true;
    } catch (const Error&) {
    }
    // A session that could not leave is dropped here instead of pooled, and dropping it closes it.
    if (!left) co_return;
  }
  state.sessions->put(account, std::move(session));
}

}  // namespace sync
}  // namespace quillmere
