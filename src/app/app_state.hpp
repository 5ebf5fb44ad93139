#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/tokens.hpp"
#include "db/lock.hpp"
#include "stats/usage.hpp"
#include "updates/check.hpp"

// The sync engine lives in an inline namespace: a namespace "sync" at global
// scope would clash with sync(2) of <unistd.h>; callers still write sync::.
inline namespace quillmere {
namespace sync {
class SessionPool;
struct Engine;
}  // namespace sync
}  // namespace quillmere

namespace platform {
class WakeSignal;
}

// The wake-up signal of each account's sync task, by account id. The lock is
// held for one insertion, removal, look-up and wake, or one pass over all.
struct Wakers {
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<platform::WakeSignal>> signals;
};

// Shared application state, created once at start-up and kept until exit.
struct AppState {
  // The database connection behind its lock.
  db::Handle db;
  // OAuth access tokens by account id (app/tokens.hpp).
  std::shared_ptr<TokenCache> tokens = std::make_shared<TokenCache>();
  // At most one idle IMAP session per account (sync/session_pool.hpp).
  std::shared_ptr<sync::SessionPool> sessions;
  // The sync tasks' wake-up signals (sync/wake.hpp).
  std::shared_ptr<Wakers> wakers = std::make_shared<Wakers>();
  // Wakes the outbox worker before its next tick (smtp/outbox.hpp); none
  // before start-up has made it.
  std::shared_ptr<platform::WakeSignal> outbox_waker;
  // Where the sync tasks run, their outlet to the page and the desktop, and
  // their pauses (sync/task.hpp).
  std::shared_ptr<sync::Engine> engine;
  // The pending update offer, the updater's settings and the update gate
  // (updates/check.hpp).
  std::shared_ptr<updates::Updates> updates = std::make_shared<updates::Updates>();
  // The usage ping's endpoint and gate (stats/usage.hpp).
  std::shared_ptr<stats::Usage> usage = std::make_shared<stats::Usage>();
};

namespace db {
inline Guard lock(const AppState& state) { return lock(*state.db); }
}  // namespace db
