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

// A port on 127.0.0.1 that nobody serves while the object lives: its socket
// is bound and never listens, so a connection to it is refused, and no
// server started meanwhile (here or in a test beside this one) can be given
// it. A port found free and then let go can be handed to the next server.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
