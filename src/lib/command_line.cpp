#include "lib/command_line.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace entry {

bool version_requested(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0)) return true;
  }
  return false;
}

void prepare_web_environment() {
  if (std::getenv("WAYLAND_DISPLAY") && !std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The web view draws without the GPU compositor (platform/web_view.cpp).
  // Saying so before WebKit starts spares it setting up a GPU display it
  // will not use, a third of a second or more at every start.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

#ifdef QM_DRIVER
namespace {

constexpr const char* driver_variable = "QUILLMERE_DRIVER_FD";

// Why `text` names no usable driver socket; empty when it does, with the
// descriptor in `fd`.
std::string driver_socket_refusal(const std::string& text, int& fd) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return "not a descriptor number";
  fd = std::stoi(text);
  // Standard input, output and error are often sockets too (a journal's, a
  // service manager's): never the driver's.
  if (fd <= 2) return "descriptor " + text + " is a standard stream";
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return "descriptor " + text + " is not open";
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return "descriptor " + text + " is not a socket";
  int domain = 0, type = 0;
  socklen_t size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
    return "descriptor " + text + " is not a local socket";
  size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
    return "descriptor " + text + " is not a stream socket";
  // Only a socket whose other end the starting process made: one handed on
  // from elsewhere (a session's or a service's) is not the driver's.
  ucred peer{};
  size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != ::getppid())
    return "descriptor " + text + " is not connected to the process that started Quillmere";
  if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return "descriptor " + text + " cannot be kept from child processes";
  return {};
}

}  // namespace

std::optional<int> take_driver_socket() {
  const char* value = std::getenv(driver_variable);
  if (!value) return std::nullopt;
  const std::string text = value;
  ::unsetenv(driver_variable);
  int fd = -1;
  const std::string refusal = driver_socket_refusal(text, fd);
  if (!refusal.empty()) {
    std::fprintf(stderr, "quillmere: %s ignored: %s\n", driver_variable, refusal.c_str());
    return std::nullopt;
  }
  return fd;
}
#endif

}  // namespace entry
