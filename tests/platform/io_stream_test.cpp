#include "platform/io_stream.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime.hpp"
#include "platform/tls.hpp"
#include "support/loopback_listener.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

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
// of it, over plain TCP and over TLS alike. The peer reads only once the
// writer is done, as a link that stopped and then moved again.
TEST(IoStream, AnAbortDeliversNothingOfWhatWasStillQueued) {
  testing_support::TempDir dir;
  testing_support::make_test_certificates(dir.path().string());
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(context, dir.file("server.pem").c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, dir.file("server.key").c_str(), SSL_FILETYPE_PEM), 1);
  // No session tickets: left unread on the writer's side, they would make
  // even an ordinary close a reset.
  SSL_CTX_set_num_tickets(context, 0);
  platform::TlsOptions trust;
  trust.ca_file = dir.file("ca.pem");
  for (bool tls : {false, true}) {
    for (bool abort : {true, false}) {
      SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + (abort ? "aborted" : "closed"));
      const auto listener = testing_support::listen_on_loopback("peer");
      // A small window on the peer's side and a large queue on the writer's:
      // what the peer does not read waits, unacknowledged, in the queue.
      int window = 4096;
      ::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
      int peer = -1;
      SSL* ssl = nullptr;
      // The peer takes the connection (and the handshake), then reads nothing.
      std::thread taking([&] {
        peer = ::accept(listener.fd, nullptr, nullptr);
        if (!tls) return;
        ssl = SSL_new(context);
        SSL_set_fd(ssl, peer);
        if (SSL_accept(ssl) != 1) ADD_FAILURE() << "the handshake failed";
      });
      auto write = [&]() -> asio::awaitable<std::size_t> {
        auto tcp = co_await platform::tcp_connect("127.0.0.1", static_cast<std::uint16_t>(listener.port));
        int queue = 1 << 20;
        ::setsockopt(tcp->socket().native_handle(), SOL_SOCKET, SO_SNDBUF, &queue, sizeof queue);
        std::unique_ptr<platform::IoStream> stream = std::move(tcp);
        if (tls) {
          std::unique_ptr<platform::TcpStream> plain(static_cast<platform::TcpStream*>(stream.release()));
          stream = co_await platform::tls_handshake(std::move(plain), "localhost", trust);
        }
        // Far less than the queue holds, far more than the window: every
        // piece is taken at once, and much of it waits.
        const std::string piece(16 * 1024, 'a');
        std::size_t taken = 0;
        while (stream->unsent().value_or(0) < 256 * 1024) {
          co_await platform::with_timeout(stream->write(asio::buffer(piece)), std::chrono::seconds(60));
          taken += piece.size();
        }
        if (abort) stream->abort();
        co_return taken;
      };
      const std::size_t taken = testing_support::run_async(write());
      taking.join();
      std::size_t received = 0;
      char buffer[65536];
      long n;
      while ((n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : ::recv(peer, buffer, sizeof buffer, 0)) > 0)
        received += static_cast<std::size_t>(n);
      if (abort) {
        EXPECT_LT(received, taken);
      } else {
        EXPECT_GE(received, taken);
      }
      if (ssl) SSL_free(ssl);
      ::close(peer);
      ::close(listener.fd);
    }
  }
  SSL_CTX_free(context);
}

}  // namespace
