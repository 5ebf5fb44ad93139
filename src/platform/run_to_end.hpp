#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace platform {

// Runs one asynchronous operation to its end on a private event loop and
// returns its result (or throws its exception). The calling thread waits:
// never call it on the event-loop thread.
template <class T>
T run_to_end(asio::awaitable<T> operation) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.run();
  return result.get();
}

}  // namespace platform
