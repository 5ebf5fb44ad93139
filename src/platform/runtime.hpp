#pragma once

// The asynchronous runtime: a multi-threaded executor for coroutines, a pool
// for blocking work, timers, and the wake signal of background tasks.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace platform {

using Duration = std::chrono::steady_clock::duration;

// An io_context run by several threads. Every task is spawned on a strand of
// its own: the operations of one task (and of the connection it holds) are
// serialised, different tasks run in parallel.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  // A new strand on the runtime's threads.
  asio::any_io_executor new_strand() { return asio::make_strand(context_); }

  // Starts a task and forgets it; an exception that escapes it is dropped.
  void spawn(asio::awaitable<void> task) { asio::co_spawn(new_strand(), std::move(task), asio::detached); }

  // Runs a task and waits for its result on the calling thread (which must
  // not be one of the runtime's own).
  template <class T>
  T block_on(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto result = promise.get_future();
    auto runner = [](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(t);
          p.set_value();
        } else {
          p.set_value(co_await std::move(t));
        }
      } catch (...) {
        p.set_exception(std::current_exception());
      }
    };
    asio::co_spawn(new_strand(), runner(std::move(task), promise), asio::detached);
    return result.get();
  }

  // Stops the threads; pending work is abandoned. Called by the destructor.
  void stop();

 private:
  asio::io_context context_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Submits a function to the blocking threads (platform/offload.hpp).
void post_blocking(std::function<void()> job);

namespace detail {

// Shared between a blocking job and its waiting caller: a caller cancelled
// while the job runs (a time limit around it) leaves, and the job finishes
// into this state alone. The caller's timer and executor belong to the
// caller's event loop, which may be gone by the time the job finishes: once
// the caller has left (`left`), the job touches neither.
template <class R>
struct BlockingState {
  std::mutex mutex;
  bool left = false;
  asio::any_io_executor executor;
  std::optional<asio::steady_timer> done;
  bool finished = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};

  // Called by the job on its own thread once its result is in place.
  void hand_over(const std::shared_ptr<BlockingState>& self) {
    std::lock_guard lock(mutex);
    if (left) return;
    asio::post(executor, [self]() {
      std::lock_guard lock(self->mutex);
      self->finished = true;
      if (self->done) self->done->cancel();
    });
  }
};

// Marks the caller gone when the caller's frame ends, however it ends
// (result, cancellation, or its event loop destroyed with the frame): the
// timer is destroyed here, on the caller's side, while its loop still exists.
template <class R>
struct LeaveBlocking {
  BlockingState<R>& state;
  ~LeaveBlocking() {
    std::lock_guard lock(state.mutex);
    state.left = true;
    state.done.reset();
    state.executor = asio::any_io_executor();
  }
};

// With `leave_when_cancelled` false, the caller waits for the job even when
// it is cancelled meanwhile (the cancellation still holds for what the caller
// does next).
template <class R>
asio::awaitable<R> await_blocking(std::shared_ptr<BlockingState<R>> state, std::function<void()> work,
                                  bool leave_when_cancelled) {
  LeaveBlocking<R> leave{*state};
  {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::lock_guard lock(state->mutex);
    state->executor = executor;
    state->done.emplace(executor, asio::steady_timer::time_point::max());
  }
  post_blocking(std::move(work));
  asio::error_code ignored;
  if (leave_when_cancelled) {
    co_await state->done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  } else {
    co_await state->done->async_wait(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ignored)));
  }
  {
    std::lock_guard lock(state->mutex);
    if (!state->finished) throw std::system_error(asio::error::operation_aborted);
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*state->value);
}

// The job as the blocking threads run it: its result or exception goes into
// the state, and is handed over on the caller's executor unless the caller
// has left. No thread of the pool holds anything of the caller's event loop
// afterwards, so that loop may end as soon as the caller has resumed.
// Not a coroutine: the job is wrapped before any coroutine frame holds it
// (g++ 12 copies closure-type coroutine parameters bitwise).
template <class R, class F>
std::function<void()> blocking_work(std::shared_ptr<BlockingState<R>> state, F job) {
  return [state, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
      } else {
        state->value.emplace(job());
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->hand_over(state);
  };
}

}  // namespace detail

// Runs a blocking function on the blocking threads and resumes the caller
// with its result or exception. Unlike offload, a caller cancelled by a time
// limit leaves at once: the job finishes on its own (a hung name look-up does
// not hold up the 20-second bound of opening a connection).
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(F job) {
  using R = std::invoke_result_t<F>;
  auto state = std::make_shared<detail::BlockingState<R>>();
  auto work = detail::blocking_work<R>(state, std::move(job));
  return detail::await_blocking<R>(std::move(state), std::move(work), true);
}

// Sleeps for the given time.
asio::awaitable<void> sleep(Duration duration);

// Thrown by with_timeout when the time ran out first.
class TimedOut : public std::exception {
 public:
  const char* what() const noexcept override { return "timed out"; }
};

// Runs an operation under a time limit. The first of the two to finish
// decides: the operation's value or exception, or TimedOut; the other is
// cancelled and awaited, so nothing is left running afterwards.
template <class T>
asio::awaitable<T> with_timeout(asio::awaitable<T> operation, Duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  if constexpr (std::is_void_v<T>) {
    auto [order, error, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(operation), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1 && !timer_error) throw TimedOut();
    if (error) std::rethrow_exception(error);
  } else {
    // Wrapped in an optional: co_spawn needs a result it can default-construct.
    auto wrapped = [](asio::awaitable<T> op) -> asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(op));
    };
    auto [order, error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, wrapped(std::move(operation)), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1 && !timer_error) throw TimedOut();
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

// Wakes one waiting background task. At most one wake is kept: ten wakes
// before a wait end that one wait only. Waking never blocks and never fails.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void wake();
  // Completes at the next wake (at once when one is pending), taking it.
  asio::awaitable<void> wait();

 private:
  struct Waiter;
  std::mutex mutex_;
  bool pending_ = false;
  std::shared_ptr<Waiter> waiter_;
};

enum class Woken { timer, signal };

// Completes when the sleep ends or the signal is woken, whichever comes
// first; the two are polled in random order so that neither starves.
asio::awaitable<Woken> sleep_or_wake(Duration duration, WakeSignal& signal);

}  // namespace platform
