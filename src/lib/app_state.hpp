#pragma once

#include <memory>

#include "db/lock.hpp"
#include "lib/tokens.hpp"

namespace imap {
class SessionPool;
}

// Shared application state, created once at start-up and kept until exit.
struct AppState {
  // The database connection behind its lock.
  db::Handle db;
  // OAuth access tokens by account id (lib/tokens.hpp).
  std::shared_ptr<TokenCache> tokens = std::make_shared<TokenCache>();
  // At most one idle IMAP session per account (imap/session_pool.hpp).
  std::shared_ptr<imap::SessionPool> sessions;
};

namespace db {
inline Guard lock(const AppState& state) { return lock(*state.db); }
}  // namespace db
