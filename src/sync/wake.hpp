#pragma once

// Waking the accounts' sync tasks, and the accounts a set of messages
// belongs to.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/app_state.hpp"
#include "db/lock.hpp"

inline namespace quillmere {
namespace sync {

// Ends the account's current wait; nothing for an id without a task.
void wake_account(AppState& state, std::int64_t account);
// Wakes every task, under one holding of the lock.
void sync_now(AppState& state);
// After the delay, wakes each listed account's task in turn (those still
// there). Runs on the engine's executor.
void wake_later(const std::shared_ptr<AppState>& state, std::vector<std::int64_t> accounts,
                std::chrono::steady_clock::duration delay);
// The accounts of the messages, ascending, each once; messages without a
// placement (and failed reads) are skipped.
std::vector<std::int64_t> accounts_of(db::Shared& db, const std::vector<std::int64_t>& message_ids);

}  // namespace sync
}  // namespace quillmere
