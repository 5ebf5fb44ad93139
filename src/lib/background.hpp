#pragma once

// The work that runs in the background from start-up to exit: the outbox
// worker, whose one-second tick also drives the clean-up of opened
// attachments, the usage gate and the update gate, and each account's sync
// task; and the wake-ups through which the commands reach them.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "app/app_state.hpp"
#include "desktop/desktop.hpp"
#include "model/records.hpp"
#include "smtp/outbox.hpp"

namespace app {

// The outbox worker's context. The tick's duties come first, in this order:
// the clean-up of old opened attachments, the usage gate and the update gate;
// the gates start their own work on `executor`. `now` (Unix seconds; the
// system clock when empty) is read by each duty and by the deliveries.
smtp::OutboxContext outbox_context(const std::shared_ptr<AppState>& state, asio::any_io_executor executor,
                                   desktop::Events* events, std::function<std::int64_t()> now = {});

// Starts the outbox worker as a task of its own on a strand of `executor`; it
// runs until the runtime stops. `state->outbox_waker` must exist.
void start_outbox_worker(const std::shared_ptr<AppState>& state, asio::any_io_executor executor,
                         desktop::Events* events);

// The outbox worker, then each account's sync task in list order. The state's
// engine, session pool and outbox waker must exist.
void start_background(const std::shared_ptr<AppState>& state, const std::vector<Account>& accounts,
                      desktop::Events* events);

// The commands' wake-ups, over the state's signals.
class StateWaker final : public desktop::Waker {
 public:
  explicit StateWaker(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  void wake_account(std::int64_t account_id) override;
  void wake_later(std::vector<std::int64_t> account_ids, std::int64_t seconds) override;
  void wake_outbox() override;

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace app
