#pragma once

#include <memory>

#include "db/lock.hpp"
#include "lib/tokens.hpp"
#include "stats/usage.hpp"
#include "updates/check.hpp"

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
  // The pending update offer, the updater's settings and the update gate
  // (updates/check.hpp).
  std::shared_ptr<updates::Updates> updates = std::make_shared<updates::Updates>();
  // The usage ping's endpoint and gate (stats/usage.hpp).
  std::shared_ptr<stats::Usage> usage = std::make_shared<stats::Usage>();
};

namespace db {
inline Guard lock(const AppState& state) { return lock(*state.db); }
}  // namespace db
