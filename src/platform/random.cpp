/*
 * Loops over getrandom because one call may fill only part of the span. An interrupted call
 * (EINTR) is retried, and any other failure throws.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "error/error.hpp"

namespace platform {

void random_bytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("No random numbers available: " + std::error_code(errno, std::generic_category()).message());
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
