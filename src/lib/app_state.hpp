#pragma once

#include <memory>

#include "db/lock.hpp"
#include "lib/tokens.hpp"

// The sync engine's namespace: "sync" itself is taken by sync(2) of
// <unistd.h>.
namespace mailsync {
class SessionPool;
}

// Shared application state, created once at start-up and kept until exit.
struct AppState {
  // The database connection behind its lock.
  db::Handle db;
  // OAuth access tokens by account id (lib/tokens.hpp).
  std::shared_ptr<TokenCache> tokens = std::make_shared<TokenCache>();
  // At most one idle IMAP session per account (sync/session_pool.hpp).
  std::shared_ptr<mailsync::SessionPool> sessions;
};

namespace db {
inline Guard lock(const AppState& state) { return lock(*state.db); }
}  // namespace db
