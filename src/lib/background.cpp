/*
 * Wires the background work to the shared state. outbox_context builds the outbox worker's
 * context: its clock, the account wake-up and the tick's duties. start_outbox_worker recovers held
 * rows and then runs the worker as a detached coroutine. start_background starts the worker before
 * each account's sync task. StateWaker passes the commands' wake-ups on to the sync engine and the
 * outbox waker.
 */
#include "lib/background.hpp"

#include <chrono>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "commands/attachments.hpp"
#include "error/error.hpp"
#include "platform/runtime.hpp"
#include "stats/usage.hpp"
#include "sync/task.hpp"
#include "sync/wake.hpp"
#include "updates/check.hpp"

namespace app {
namespace {

// Since the shared pointer is taken by value, it lives in the coroutine frame, so the outbox
// outlives start_outbox_worker's copy for as long as run() is awaited.
asio::awaitable<void> run_outbox(std::shared_ptr<smtp::Outbox> outbox) {
  auto running = outbox->run();
  co_await std::move(running);
}

// A duty never ends the worker: whatever it throws is dropped.
template <class F>
std::function<void()> duty(F work) {
  return [work = std::move(work)]() {
    try {
      work();
    } catch (const std::exception&) {
    }
  };
}

}  // namespace

smtp::OutboxContext outbox_context(const std::shared_ptr<AppState>& state, asio::any_io_executor executor,
                                   desktop::Events* events, std::function<std::int64_t()> now) {
  // One clock function is stored in the context and captured by the two gates, so a test clock
  // passed in drives both the deliveries and the gates.
  if (!now) now = [] { return ::now(); };
  smtp::OutboxContext context;
  context.state = state.get();
  context.events = events;
  context.waker = state->outbox_waker.get();
  context.now = now;
  // Capturing the shared pointer keeps the state alive for as long as the context holds this
  // callback.
  context.wake_account = [state](std::int64_t account) { sync::wake_account(*state, account); };
  context.duties = {
      duty([] { commands::remove_old_opened_attachments(); }),
      duty([state, executor, now] { stats::count_usage(*state, executor, now()); }),
      duty([state, executor, now] { updates::look_for_update(*state, executor, now()); }),
  };
  return context;
}

void start_outbox_worker(const std::shared_ptr<AppState>& state, asio::any_io_executor executor,
                         desktop::Events* events) {
  auto outbox = std::make_shared<smtp::Outbox>(outbox_context(state, executor, events));
  // Before the page can ask for the held messages: a row an earlier run left
  // in hand is among them from the first answer.
  outbox->recover();
  // The strand keeps the worker's own handlers from running at the same time, even when the
  // executor runs on several threads.
  asio::co_spawn(asio::make_strand(executor), run_outbox(std::move(outbox)), asio::detached);
}

void start_background(const std::shared_ptr<AppState>& state, const std::vector<Account>& accounts,
                      desktop::Events* events) {
  start_outbox_worker(state, state->engine->executor, events);
  for (const Account& account : accounts) sync::spawn_account(state, account.id);
}

void StateWaker::wake_account(std::int64_t account_id) { sync::wake_account(*state_, account_id); }

void StateWaker::wake_later(std::vector<std::int64_t> account_ids, std::int64_t seconds) {
  sync::wake_later(state_, std::move(account_ids), std::chrono::seconds(seconds));
}

void StateWaker::wake_outbox() {
  // With no outbox waker the wake-up is skipped and nothing is signalled.
  if (state_->outbox_waker) state_->outbox_waker->wake();
}

}  // namespace app
