#include "platform/io_stream.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/runtime.hpp"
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

// A connection given up must deliver nothing more: an abort throws away what
// the system still had to send, where an ordinary close still delivers all
// of it. The peer reads only once the writer is done, as a link that stopped
// and then moved again.
TEST(TcpStream, AnAbortDeliversNothingOfWhatWasStillQueued) {
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "aborted" : "closed");
    const auto listener = testing_support::listen_on_loopback("peer");
    int peer = -1;
    auto write = [&]() -> asio::awaitable<std::size_t> {
      auto stream = co_await platform::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(listener.port));
      peer = ::accept(listener.fd, nullptr, nullptr);
      // Pieces until one is no longer taken: the queue is full, of bytes
      // the peer has not acknowledged.
      const std::string piece(16 * 1024, 'a');
      std::size_t taken = 0;
      while (true) {
        try {
          co_await platform::with_timeout(stream->write(asio::buffer(piece)), std::chrono::milliseconds(200));
        } catch (const platform::TimedOut&) {
          break;
        }
        taken += piece.size();
      }
      EXPECT_GT(stream->unsent().value_or(0), 0u);
      if (abort) stream->abort();
      co_return taken;
    };
    const std::size_t taken = testing_support::run_async(write());
    std::size_t received = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0) received += static_cast<std::size_t>(n);
    if (abort) {
      EXPECT_LT(received, taken);
    } else {
      EXPECT_GE(received, taken);
      EXPECT_EQ(n, 0);
    }
    ::close(peer);
    ::close(listener.fd);
  }
}

}  // namespace
