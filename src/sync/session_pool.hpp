#pragma once

// The session pool: at most one idle signed-in session per account, lent to
// commands that talk to the server, and the opening of an account's session.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "imap/connect.hpp"
#include "imap/session.hpp"
#include "model/secret.hpp"
#include "platform/secret_store.hpp"

struct AppState;

inline namespace quillmere {
namespace sync {

// Where an account's IMAP settings and credentials come from: the stored
// account and its secret (account_secret) in the program, a script in tests.
class AccountDirectory {
 public:
  virtual ~AccountDirectory() = default;

  struct Login {
    std::optional<ServerSettings> imap;  // none: the account has no IMAP server
    Secret secret;
  };
  // Its Error passes on unchanged.
  virtual asio::awaitable<Login> login(const AppState& state, std::int64_t account) = 0;
};

// The directory of the program: account_secret with the given secret store.
std::shared_ptr<AccountDirectory> stored_accounts(platform::SecretStore& store = platform::system_secret_store());

class SessionPool {
 public:
  explicit SessionPool(std::shared_ptr<AccountDirectory> directory = stored_accounts(), imap::ConnectOptions options = {});
  ~SessionPool();

  // The lock is held for one look-up, removal or insertion only, never across
  // network activity; sessions are closed outside it.
  std::optional<imap::Session> take(std::int64_t account);
  // Keeps the session as the account's idle one, unless it signed in as
  // someone else than the account's last opened session (the account was
  // removed and its id handed out again): then it is closed.
  void put(std::int64_t account, imap::Session session);
  // Who the account's sessions sign in as from now on (imap::Session::owner).
  void opened(std::int64_t account, const std::string& owner);
  // The account is gone: its idle session is closed, and sessions still
  // lent out for it are closed when they come back.
  void remove(std::int64_t account);
  bool holds(std::int64_t account);

  AccountDirectory& directory() { return *directory_; }
  const imap::ConnectOptions& options() const { return options_; }

 private:
  std::shared_ptr<AccountDirectory> directory_;
  imap::ConnectOptions options_;
  std::mutex mutex_;
  std::map<std::int64_t, imap::Session> idle_;
  std::map<std::int64_t, std::string> owners_;  // "" after removal
};

// Lends the account's idle session, or opens a new one. Nothing tests whether
// the pooled connection is still alive.
asio::awaitable<imap::Session> take_session(AppState& state, std::int64_t account);

// Gives a session back after its work succeeded; an idle session already
// there for the account is closed. A session that stored flags first leaves
// its folder (UNSELECT, else EXAMINE), or is closed when it cannot. Never
// fails.
asio::awaitable<void> return_session(AppState& state, std::int64_t account, imap::Session session);

// Opens a signed-in session for the account: its credentials, then
// connect_with. Fails with "This account has no IMAP server." when the
// settings hold none.
asio::awaitable<imap::Session> connect_account(AppState& state, std::int64_t account);

}  // namespace sync
}  // namespace quillmere
