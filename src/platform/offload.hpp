#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Threads for calls that block (the secret store, HTTPS requests, the
// sign-in listener), so that the runtime's own workers stay free. Lives
// until the process ends.
asio::thread_pool& blocking_threads();

// Runs `work` on the blocking threads and resumes the caller on its own
// executor with the result, or with the exception `work` threw.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(F work) {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        blocking_threads(),
        [&]() -> asio::awaitable<void> {
          try {
            work();
          } catch (...) {
            failure = std::current_exception();
          }
          co_return;
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> result;
    co_await asio::co_spawn(
        blocking_threads(),
        [&]() -> asio::awaitable<void> {
          try {
            result.emplace(work());
          } catch (...) {
            failure = std::current_exception();
          }
          co_return;
        },
        asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

}  // namespace platform
