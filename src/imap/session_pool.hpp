#pragma once

// The session pool: at most one idle signed-in session per account, lent to
// commands that talk to the server, and the opening of an account's session.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "imap/connect.hpp"
#include "imap/session.hpp"

struct AppState;

namespace imap {

// What the pool needs to know of accounts. The program's implementation reads
// the account's settings from the store and its credentials through the
// account's secret; tests give their own.
class AccountDirectory {
 public:
  virtual ~AccountDirectory() = default;

  struct Login {
    std::optional<ServerSettings> imap;  // none: the account has no IMAP server
    Secret secret;
  };
  // The account's IMAP settings as stored now (none without an IMAP server).
  // Cheap: no secret is read. Throws Error.
  virtual asio::awaitable<std::optional<ServerSettings>> imap_settings(std::int64_t account) = 0;
  // The settings with the credentials; its Error passes on unchanged.
  virtual asio::awaitable<Login> login(std::int64_t account) = 0;
};

class SessionPool {
 public:
  explicit SessionPool(std::shared_ptr<AccountDirectory> directory, ConnectOptions options = {});
  ~SessionPool();

  // The lock is held for one removal or one insertion only, never across
  // network activity; sessions are closed outside it.
  std::optional<Session> take(std::int64_t account);
  void put(std::int64_t account, Session session);
  // Drops the account's idle session (removing the account).
  void remove(std::int64_t account);
  bool holds(std::int64_t account);

  AccountDirectory& directory() { return *directory_; }
  const ConnectOptions& options() const { return options_; }

 private:
  std::shared_ptr<AccountDirectory> directory_;
  ConnectOptions options_;
  std::mutex mutex_;
  std::map<std::int64_t, Session> idle_;
};

// Lends the account's idle session, or opens a new one. A pooled session that
// signed in to another server or as another user than the account's settings
// now name (an account id handed out again, or changed settings) is closed
// instead of lent. Nothing tests whether the pooled connection is alive.
asio::awaitable<Session> take_session(AppState& state, std::int64_t account);

// Gives a session back after its work succeeded; an idle session already
// there for the account is closed. Never fails.
asio::awaitable<void> return_session(AppState& state, std::int64_t account, Session session);

// Opens a signed-in session for the account: its credentials, then
// connect_with. Fails with "This account has no IMAP server." when the
// settings hold none.
asio::awaitable<Session> connect_account(AppState& state, std::int64_t account);

}  // namespace imap
