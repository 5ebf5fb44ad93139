/*
 * Runs the thread pool, plain sleeps and the one-slot wake signal of background tasks. Under its
 * mutex, WakeSignal holds either a pending flag or a single waiter whose timer never expires on
 * its own. wake() either sets that flag or takes the waiter and cancels its timer on the waiter's
 * executor. sleep_or_wake races a timer against WakeSignal::wait and prefers a wake that was
 * taken.
 */
#include "platform/runtime.hpp"

#include <random>

#include <asio/error.hpp>
#include "platform/offload.hpp"

namespace platform {

Runtime::Runtime(unsigned threads) {
  // Zero asks for the hardware's thread count, with at least two threads; this also covers a count
  // of 0 when the hardware count is unknown.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  // The work guard keeps run() from returning while the queue is empty. stop() releases it before
  // joining the threads.
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(context_.get_executor());
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this]() { context_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void post_blocking(std::function<void()> job) { asio::post(blocking_threads(), std::move(job)); }

asio::awaitable<void> sleep(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// One waiter at a time: its timer stands still until a wake cancels it.
struct WakeSignal::Waiter {
  explicit Waiter(asio::any_io_executor ex) : executor(ex), timer(ex, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  bool fired = false;
};

WakeSignal::WakeSignal() = default;
WakeSignal::~WakeSignal() = default;

void WakeSignal::wake() {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!waiter_) {
      pending_ = true;  // merges with a wake already pending
      return;
    }
    waiter = std::move(waiter_);
    // Set under the lock so that wait() can tell, once its timer ends, a wake's cancellation from
    // a cancellation that came from outside.
    waiter->fired = true;
  }
  // The timer belongs to the waiter's strand.
  asio::post(waiter->executor, [waiter]() { waiter->timer.cancel(); });
}

asio::awaitable<void> WakeSignal::wait() {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      co_return;
    }
    waiter_ = waiter;
  }
  asio::error_code ignored;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(mutex_);
  if (waiter->fired) co_return;
  // Cancelled from outside: stop waiting without taking a wake.
  if (waiter_ == waiter) waiter_.reset();
  throw std::system_error(asio::error::operation_aborted);
}

asio::awaitable<Woken> sleep_or_wake(Duration duration, WakeSignal& signal) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, duration);
  // One generator per thread, so concurrent callers need no lock. Its low bit picks which branch
  // is spawned first.
  thread_local std::minstd_rand coin{std::random_device{}()};
  const bool signal_first = (coin() & 1) != 0;
  auto timer_op = [&]() -> asio::awaitable<Woken> {
    co_await timer.async_wait(asio::use_awaitable);
    co_return Woken::timer;
  };
  auto signal_op = [&]() -> asio::awaitable<Woken> {
    co_await signal.wait();
    co_return Woken::signal;
  };
  auto first = signal_first ? signal_op() : timer_op();
  auto second = signal_first ? timer_op() : signal_op();
  // The group ends when either branch finishes and cancels the other. A cancelled signal branch
  // withdraws its waiter without taking a wake, unless wake() already fired it.
  auto [order, e0, r0, e1, r1] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(first), asio::experimental::deferred),
                                                       asio::co_spawn(ex, std::move(second), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // A wake taken by the signal's branch is reported even when the timer ended
  // at the same moment, so that no wake is lost.
  if ((!e0 && r0 == Woken::signal) || (!e1 && r1 == Woken::signal)) co_return Woken::signal;
  co_return Woken::timer;
}

}  // namespace platform
