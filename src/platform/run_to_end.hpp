#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace platform {

// Runs one asynchronous operation to its end on a private event loop and
// returns its result (or throws its exception). The calling thread waits:
// never call it on the event-loop thread. Whatever the operation leaves
// behind bound to that loop (a connection put into the session pool) must
// not outlive the call: use run_on_command_loop for such operations.
template <class T>
T run_to_end(asio::awaitable<T> operation) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.run();
  return result.get();
}

// The event loop of the page's asynchronous commands: one thread that runs
// for the whole life of the process. Connections a command gives back to the
// session pool are bound to it, so they stay usable by later commands.
asio::io_context& command_loop();

// Runs the operation on the command loop; the calling thread waits for its
// result (or its exception). Never call it on the command loop's thread.
template <class T>
T run_on_command_loop(asio::awaitable<T> operation) {
  auto result = asio::co_spawn(command_loop(), std::move(operation), asio::use_future);
  return result.get();
}

}  // namespace platform
