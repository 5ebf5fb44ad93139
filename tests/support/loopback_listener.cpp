/*
 * Opens loopback TCP sockets on ports the kernel picks. Each binds to port 0 and reads the chosen
 * port back with getsockname. listen_on_loopback hands back a listening descriptor that the caller
 * then owns. RefusingPort binds without listening and holds the port until its destructor closes
 * it.
 */
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace testing_support {

LoopbackListener listen_on_loopback(const char* what, bool ipv6) {
  LoopbackListener listener;
  // SOCK_CLOEXEC keeps the descriptor out of any program the tests exec.
  listener.fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Zeroed storage leaves the port at 0, so bind picks a free one.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  // One check covers a failed socket, bind or listen. The descriptor is closed before the throw,
  // so nothing leaks.
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.fd, SOMAXCONN) != 0) {
    if (listener.fd >= 0) ::close(listener.fd);
    throw std::runtime_error(std::string(what) + " cannot listen");
  }
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The port comes back in network byte order and is converted with ntohs.
  listener.port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return listener;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound but never listening, so a connection to this port is refused while the object lives.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot hold a port on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

// Closing releases the port for the next bind.
RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace testing_support
