#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "platform/offload.hpp"
#include "platform/runtime.hpp"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Waits for the signal, for at most the time given: true when woken.
asio::awaitable<bool> woken_within(WakeSignal& signal, Duration limit) {
  co_return co_await sleep_or_wake(limit, signal) == Woken::signal;
}

// The bound on a wait for something that is sure to come: only a fault
// reaches it, however busy the machine.
constexpr auto kSureToCome = 60s;

// Waits until the blocking threads have dropped everything a job held (the
// job alone holds `token`): then whatever it did after its result is done.
bool dropped_by_the_job(std::weak_ptr<const int> token) {
  const auto give_up = std::chrono::steady_clock::now() + kSureToCome;
  while (!token.expired()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

TEST(WakeSignal, AtMostOneWakeIsKept) {
  Runtime rt(2);
  WakeSignal signal;
  // A wake before the wait ends the wait at once.
  signal.wake();
  EXPECT_TRUE(rt.block_on(woken_within(signal, kSureToCome)));
  // Ten wakes end one wait only.
  for (int i = 0; i < 10; ++i) signal.wake();
  EXPECT_TRUE(rt.block_on(woken_within(signal, kSureToCome)));
  EXPECT_FALSE(rt.block_on(woken_within(signal, 50ms)));
  // A wait, then a wake from another thread: the wait ends by the wake, not
  // by its timer.
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    signal.wake();
  });
  EXPECT_TRUE(rt.block_on(woken_within(signal, kSureToCome)));
  waker.join();
  // A wait that ended by its timer took no wake: the next wake is kept.
  signal.wake();
  EXPECT_TRUE(rt.block_on(woken_within(signal, kSureToCome)));
}

TEST(WakeSignal, ManyWakesAgainstManyWaitsLoseNone) {
  Runtime rt(4);
  WakeSignal signal;
  int woken = 0;
  for (int round = 0; round < 200; ++round) {
    std::thread waker([&] { signal.wake(); });
    woken += rt.block_on(woken_within(signal, kSureToCome)) ? 1 : 0;
    waker.join();
  }
  EXPECT_EQ(woken, 200);
}

TEST(Runtime, BlockingWorkAndTimeLimits) {
  Runtime rt(2);
  EXPECT_EQ(rt.block_on(run_blocking([] { return 6 * 7; })), 42);
  EXPECT_THROW(rt.block_on(run_blocking([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
  // A caller that gives up leaves the job to finish on its own: the job
  // runs until the caller has left.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto token = std::make_shared<const int>(0);
  std::weak_ptr<const int> held = token;
  auto held_up = [released, token = std::move(token)] {
    released.wait();
    return std::string(100, 'x');
  };
  EXPECT_THROW(rt.block_on(with_timeout(run_blocking(std::move(held_up)), 50ms)), TimedOut);
  release.set_value();
  EXPECT_TRUE(dropped_by_the_job(held));
  EXPECT_EQ(rt.block_on(with_timeout(run_blocking([] { return std::string(100, 'x'); }), kSureToCome)).size(), 100u);
  auto started = std::chrono::steady_clock::now();
  rt.block_on(sleep(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

// A caller that gave up on its own short-lived event loop: the loop is gone
// before the job finishes, and the job must touch neither the caller's timer
// nor its executor (ASan reports the freed loop and timer service).
TEST(Runtime, AJobOutlivingItsCallersLoopTouchesNothingOfIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto token = std::make_shared<const int>(0);
  std::weak_ptr<const int> held = token;
  auto loop = std::make_unique<asio::io_context>();
  bool timed_out = false;
  asio::co_spawn(*loop, with_timeout(run_blocking([released, token = std::move(token)] {
                                       released.wait();
                                       return 7;
                                     }),
                                     10ms),
                 [&](std::exception_ptr e, int) {
                   try {
                     if (e) std::rethrow_exception(e);
                   } catch (const TimedOut&) {
                     timed_out = true;
                   }
                 });
  loop->run();
  EXPECT_TRUE(timed_out);
  loop.reset();  // the caller's loop and its services are freed
  release.set_value();
  EXPECT_TRUE(dropped_by_the_job(held));
}

// A caller cancelled while offloaded work runs still waits for it and gets
// its result (unlike run_blocking, whose caller leaves at once).
TEST(Runtime, OffloadedWorkIsAwaitedEvenWhenTheCallerIsCancelled) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::io_context loop;
  asio::cancellation_signal cancel;
  int got = 0;
  bool failed = false;
  asio::co_spawn(loop, offload([released] {
                   released.wait();
                   return 7;
                 }),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, int value) {
                   failed = e != nullptr;
                   got = value;
                 }));
  // Runs once the caller waits for the job: it is cancelled, then the job may end.
  asio::post(loop, [&] {
    cancel.emit(asio::cancellation_type::terminal);
    release.set_value();
  });
  loop.run();
  EXPECT_FALSE(failed);
  EXPECT_EQ(got, 7);
}
