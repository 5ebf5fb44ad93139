#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/runtime.hpp"

namespace platform {

// Threads for calls that block (the secret store, HTTPS requests, the
// sign-in listener), so that the runtime's own workers stay free. Lives
// until the process ends.
asio::thread_pool& blocking_threads();

// Runs `work` on the blocking threads and resumes the caller on its own
// executor with the result, or with the exception `work` threw; a caller
// cancelled meanwhile still waits for it. The job owns `work` and its
// result, so it may outlive a caller that went away.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(F work) {
  using R = std::invoke_result_t<F&>;
  auto state = std::make_shared<detail::BlockingState<R>>();
  auto job = detail::blocking_work<R>(state, std::move(work));
  return detail::await_blocking<R>(std::move(state), std::move(job), false);
}

}  // namespace platform
