#include <gtest/gtest.h>

#include <future>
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

}  // namespace

TEST(WakeSignal, AtMostOneWakeIsKept) {
  Runtime rt(2);
  WakeSignal signal;
  // A wake before the wait ends the wait at once.
  signal.wake();
  EXPECT_TRUE(rt.block_on(woken_within(signal, 5s)));
  // Ten wakes end one wait only.
  for (int i = 0; i < 10; ++i) signal.wake();
  EXPECT_TRUE(rt.block_on(woken_within(signal, 5s)));
  EXPECT_FALSE(rt.block_on(woken_within(signal, 50ms)));
  // A wait, then a wake from another thread.
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    signal.wake();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt.block_on(woken_within(signal, 10s)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  waker.join();
  // A wait that ended by its timer took no wake: the next wake is kept.
  signal.wake();
  EXPECT_TRUE(rt.block_on(woken_within(signal, 5s)));
}

TEST(WakeSignal, ManyWakesAgainstManyWaitsLoseNone) {
  Runtime rt(4);
  WakeSignal signal;
  int woken = 0;
  for (int round = 0; round < 200; ++round) {
    std::thread waker([&] { signal.wake(); });
    woken += rt.block_on(woken_within(signal, 5s)) ? 1 : 0;
    waker.join();
  }
  EXPECT_EQ(woken, 200);
}

TEST(Runtime, BlockingWorkAndTimeLimits) {
  Runtime rt(2);
  EXPECT_EQ(rt.block_on(run_blocking([] { return 6 * 7; })), 42);
  EXPECT_THROW(rt.block_on(run_blocking([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
  // A caller that gives up leaves the job to finish on its own.
  auto slow = [] {
    std::this_thread::sleep_for(300ms);
    return std::string(100, 'x');
  };
  EXPECT_THROW(rt.block_on(with_timeout(run_blocking(slow), 50ms)), TimedOut);
  EXPECT_EQ(rt.block_on(with_timeout(run_blocking(slow), 5s)).size(), 100u);
  std::this_thread::sleep_for(400ms);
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
  std::promise<void> finished;
  auto loop = std::make_unique<asio::io_context>();
  bool timed_out = false;
  asio::co_spawn(*loop, with_timeout(run_blocking([released, &finished] {
                                       released.wait();
                                       finished.set_value();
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
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(100ms);  // lets the job's thread drop its share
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
