#pragma once

// A listening TCP socket on 127.0.0.1 (or ::1) with a port the system chose,
// for the throwaway servers of the tests.

namespace testing_support {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

// Throws std::runtime_error naming `what` when the socket cannot listen.
LoopbackListener listen_on_loopback(const char* what, bool ipv6 = false);

}  // namespace testing_support
