/*
 * Implements the plain TCP byte stream and the socket helpers behind it. TcpStream forwards reads
 * and writes to its asio socket, turning a clean end of stream into a read of 0 and any other
 * error into std::system_error. tcp_connect resolves the host through run_blocking, then tries
 * each address in order on the caller's executor and sets no-delay and keepalive on the first
 * socket that connects. The descriptor helpers ask the kernel and return at once.
 */
#include "platform/io_stream.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "error/error.hpp"
#include "platform/runtime.hpp"

namespace platform {

bool socket_peer_closed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  // A zero timeout makes poll return at once; nothing pending (0) or a failed poll (-1) both read
  // as not closed.
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::optional<std::size_t> socket_unsent(int fd) {
  int queued = 0;
  // SIOCOUTQ reports the bytes in the send queue not yet acknowledged; a failed call or a negative
  // count gives no answer.
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

void abort_socket(asio::ip::tcp::socket& socket) {
  asio::error_code ignored;
  // A close with a zero linger time sends a reset and drops the send queue;
  // an ordinary close would still deliver it.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

asio::awaitable<std::size_t> TcpStream::read(asio::mutable_buffer into) {
  asio::error_code ec;
  std::size_t n = co_await socket_.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw std::system_error(ec);
  co_return n;
}

asio::awaitable<void> TcpStream::write(asio::const_buffer bytes) {
  co_await asio::async_write(socket_, bytes, asio::use_awaitable);
}

// Writes finish inside write() and nothing is buffered here, so there is nothing to flush.
asio::awaitable<void> TcpStream::flush() { co_return; }

asio::awaitable<void> TcpStream::shutdown() {
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send);
  co_return;
}

asio::awaitable<void> TcpStream::write_vectored(std::span<const asio::const_buffer> buffers) {
  co_await asio::async_write(socket_, buffers, asio::use_awaitable);
}

void enable_keepalive(asio::ip::tcp::socket& socket) {
  socket.set_option(asio::socket_base::keep_alive(true));
  // The first probe goes after 60 s of silence, then one every 20 s; after 3 unanswered the
  // connection fails, so a dead peer shows after about 60 + 3 × 20 = 120 s.
  int idle = 60, interval = 20, count = 3;
  int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

asio::awaitable<std::unique_ptr<TcpStream>> tcp_connect(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  // Named first: g++ 12 mishandles a closure temporary inside co_await.
  auto resolve = [host, port]() {
    // The synchronous resolve runs on a private io_context so that it blocks only the pool thread.
    asio::io_context scratch;
    asio::ip::tcp::resolver resolver(scratch);
    asio::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) throw std::system_error(ec);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
  };
  auto addresses = co_await run_blocking(std::move(resolve));
  if (addresses.empty()) throw Error("could not resolve to any address");
  asio::error_code last;
  for (const auto& endpoint : addresses) {
    asio::ip::tcp::socket socket(ex);
    // Reset for each address so that it holds only this attempt's error.
    last = {};
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, last));
    if (!last) {
      socket.set_option(asio::ip::tcp::no_delay(true));
      enable_keepalive(socket);
      co_return std::make_unique<TcpStream>(std::move(socket));
    }
    // A cancelled connect ends the loop at once instead of counting as one address failing.
    if (last == asio::error::operation_aborted) throw std::system_error(last);
  }
  throw std::system_error(last);
}

}  // namespace platform
