#include "platform/io_stream.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/loopback_listener.hpp"
#include "support/run_async.hpp"

namespace {

// What a connection knows of its peer without reading: nothing while the
// peer is there or has only sent bytes; closed once it closed or reset.
TEST(TcpStream, KnowsWhenThePeerHasGoneWithoutReading) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    const auto listener = testing_support::listen_on_loopback("peer");
    auto check = [&]() -> asio::awaitable<std::vector<bool>> {
      auto stream = co_await platform::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(listener.port));
      const int peer = ::accept(listener.fd, nullptr, nullptr);
      std::vector<bool> seen;
      seen.push_back(stream->peer_closed());
      (void)::send(peer, "220 hi\r\n", 8, MSG_NOSIGNAL);
      seen.push_back(stream->peer_closed());
      if (reset) {
        linger hard{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(peer);
      // The close reaches this side on its own time: a bound, not a measure.
      bool gone = false;
      for (int i = 0; i < 1000 && !gone; ++i) {
        gone = stream->peer_closed();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      seen.push_back(gone);
      co_return seen;
    };
    EXPECT_EQ(testing_support::run_async(check()), (std::vector<bool>{false, false, true}));
    ::close(listener.fd);
  }
}

}  // namespace
