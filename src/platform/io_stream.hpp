#pragma once

// The byte stream under every mail-protocol connection, and its plain TCP
// form. The TLS form is in platform/tls.hpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

namespace platform {

// An asynchronous byte stream. Failures are thrown as std::system_error
// carrying the system's or the TLS library's text. One read and one write
// may be in flight at a time, from the same strand.
class IoStream {
 public:
  virtual ~IoStream() = default;
  // Reads some bytes; 0 means the peer ended the stream cleanly.
  virtual asio::awaitable<std::size_t> read(asio::mutable_buffer into) = 0;
  // Writes all the bytes.
  virtual asio::awaitable<void> write(asio::const_buffer bytes) = 0;
  virtual asio::awaitable<void> flush() = 0;
  // Ends the sending direction (for TLS: sends close_notify).
  virtual asio::awaitable<void> shutdown() = 0;
  // Writes several buffers as one gathered write.
  virtual asio::awaitable<void> write_vectored(std::span<const asio::const_buffer> buffers) = 0;
  virtual bool is_write_vectored() const = 0;
  // Whether the system already knows that the peer closed or reset the
  // connection, without waiting and without reading what the peer sent.
  virtual bool peer_closed() { return false; }
  // How many of the bytes written the peer's system has not acknowledged
  // yet (still queued here or on the way); none when the stream cannot tell.
  virtual std::optional<std::size_t> unsent() { return std::nullopt; }
  // Ends the connection at once, for work that is given up: what was written
  // and is still queued here is thrown away and the peer is told with a
  // reset, so none of it can reach the peer later and complete what was
  // abandoned. Every later use fails.
  virtual void abort() = 0;
};

// The same for a socket's descriptor.
bool socket_peer_closed(int fd);
std::optional<std::size_t> socket_unsent(int fd);
// Closes the socket with a reset (SO_LINGER of 0), discarding what it still
// has to send.
void abort_socket(asio::ip::tcp::socket& socket);

// A connected TCP socket with keepalive on.
class TcpStream final : public IoStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);

  asio::awaitable<std::size_t> read(asio::mutable_buffer into) override;
  asio::awaitable<void> write(asio::const_buffer bytes) override;
  asio::awaitable<void> flush() override;
  asio::awaitable<void> shutdown() override;
  asio::awaitable<void> write_vectored(std::span<const asio::const_buffer> buffers) override;
  bool is_write_vectored() const override { return true; }
  bool peer_closed() override { return socket_peer_closed(socket_.native_handle()); }
  std::optional<std::size_t> unsent() override { return socket_unsent(socket_.native_handle()); }
  void abort() override { abort_socket(socket_); }

  asio::ip::tcp::socket& socket() { return socket_; }
  // Gives up the socket, for an upgrade to TLS.
  asio::ip::tcp::socket release() { return std::move(socket_); }

 private:
  asio::ip::tcp::socket socket_;
};

// Opens a TCP connection: the host name is resolved by the system resolver on
// the blocking pool, and each address is tried in turn. Throws
// std::system_error with the resolver's error or the last connection error
// (platform::connection_failure words it for the user), or
// Error("could not resolve to any address").
asio::awaitable<std::unique_ptr<TcpStream>> tcp_connect(std::string host, std::uint16_t port);

// TCP keepalive with probes after a minute of silence, so that a half-open
// connection is noticed even while nothing is being asked.
void enable_keepalive(asio::ip::tcp::socket& socket);

}  // namespace platform
