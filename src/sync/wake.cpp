/*
 * Wakes account sync tasks through the WakeSignal each task registered in state.wakers, either at
 * once or after a delay, and maps message ids to the distinct accounts that hold them.
 */
#include "sync/wake.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "db/bodies.hpp"
#include "platform/runtime.hpp"
#include "sync/task.hpp"

inline namespace quillmere {
namespace sync {

void wake_account(AppState& state, std::int64_t account) {
  std::lock_guard lock(state.wakers->mutex);
  auto it = state.wakers->signals.find(account);
  if (it != state.wakers->signals.end()) it->second->wake();
}

void sync_now(AppState& state) {
  std::lock_guard lock(state.wakers->mutex);
  for (auto& [id, signal] : state.wakers->signals) signal->wake();
}

void wake_later(const std::shared_ptr<AppState>& state, std::vector<std::int64_t> accounts,
                std::chrono::steady_clock::duration delay) {
  // The lambda captures nothing and takes its arguments by value, so they live in the coroutine
  // frame, and the shared_ptr keeps the state alive through the delay.
  auto later = [](std::shared_ptr<AppState> state, std::vector<std::int64_t> accounts,
                  std::chrono::steady_clock::duration delay) -> asio::awaitable<void> {
    co_await platform::sleep(delay);
    for (std::int64_t id : accounts) wake_account(*state, id);
  };
  asio::co_spawn(asio::make_strand(state->engine->executor), later(state, std::move(accounts), delay),
                 asio::detached);
}

std::vector<std::int64_t> accounts_of(db::Shared& shared, const std::vector<std::int64_t>& message_ids) {
  std::vector<std::int64_t> out;
  {
    // The store is locked once for all the ids, not once per message.
    db::Guard db = db::lock(shared);
    for (std::int64_t id : message_ids) {
      try {
        if (auto placement = db::placement(*db, id)) out.push_back(placement->account_id);
      } catch (const Error&) {
        // An unreadable row contributes nothing.
      }
    }
  }
  // Sorting and then dropping adjacent duplicates leaves each account once, in ascending order:
  // accounts {3, 1, 3} become {1, 3}.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace sync
}  // namespace quillmere
