#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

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
