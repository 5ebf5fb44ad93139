#pragma once

#include "platform/run_to_end.hpp"

namespace testing_support {

// Runs one asynchronous operation to its end on a private event loop and
// returns its result (or throws its exception).
template <class T>
T run_async(asio::awaitable<T> operation) {
  return platform::run_to_end(std::move(operation));
}

}  // namespace testing_support
