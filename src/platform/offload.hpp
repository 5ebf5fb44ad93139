#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Threads for calls that block (the secret store, HTTPS requests, the
// sign-in listener), so that the runtime's own workers stay free. Lives
// until the process ends.
asio::thread_pool& blocking_threads();

namespace detail {

template <class F, class R>
struct OffloadJob {
  F work;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
};

template <class Job>
asio::awaitable<void> run_job(std::shared_ptr<Job> job) {
  try {
    if constexpr (std::is_same_v<decltype(job->result), bool>) {
      job->work();
    } else {
      job->result.emplace(job->work());
    }
  } catch (...) {
    job->failure = std::current_exception();
  }
  co_return;
}

}  // namespace detail

// Runs `work` on the blocking threads and resumes the caller on its own
// executor with the result, or with the exception `work` threw. The job owns
// `work` and its result, so it may outlive a caller that went away.
// (No temporaries live across the co_await: g++ 12 destroys some of those
// at the wrong time.)
template <class F>
asio::awaitable<std::invoke_result_t<F&>> offload(F work) {
  using R = std::invoke_result_t<F&>;
  using Job = detail::OffloadJob<F, R>;
  auto job = std::make_shared<Job>(Job{std::move(work), nullptr, {}});
  auto operation = asio::co_spawn(blocking_threads(), detail::run_job(job), asio::use_awaitable);
  co_await std::move(operation);
  if (job->failure) std::rethrow_exception(job->failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*job->result);
}

}  // namespace platform
