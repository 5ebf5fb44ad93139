// The loopback listener that receives the browser's redirect after Google's
// consent page (RFC 8252 section 7.3).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <optional>
#include <vector>

#include "error/error.hpp"
#include "oauth/oauth.hpp"
#include "platform/offload.hpp"

namespace oauth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_request_line = 8192;
// Connections served at the same time; more wait in the listener's queue.
constexpr std::size_t max_connections = 16;
// After the answer, what the browser still sends is read and dropped for at
// most this long, so that closing does not reset the connection before the
// page has arrived.
constexpr auto drain_time = std::chrono::seconds(1);

constexpr std::string_view success_text = "Signed in. You can close this tab and return to Quillmere.";
constexpr std::string_view failure_text = "Sign-in failed. Return to Quillmere for details.";

std::string page(std::string_view message) {
  std::string html =
      "<!doctype html><meta charset=utf-8><title>Quillmere</title>"
      "<body style=\"font:16px system-ui;margin:3em\">";
  html.append(message).append("</body>");
  return html;
}

std::string page_response(std::string_view message) {
  std::string body = page(message);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string bare_response(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool same_text(std::string_view a, std::string_view b) {
  // Compared in full whatever the first difference, so timing tells nothing
  // about the expected value.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Google's error codes are short words ("access_denied"); anything else is
// not shown.
bool plain_code(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  });
}

struct Connection {
  int fd;
  Clock::time_point deadline;
  std::string line;
  bool draining = false;
};

void send_quietly(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads what has already arrived before closing: closing a socket with unread
// data resets the connection, and the browser may then drop the page.
void close_read(int fd) {
  char buf[2048];
  for (int i = 0; i < 64; ++i) {
    if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
  }
  ::close(fd);
}

}  // namespace

RedirectAnswer answer_redirect(std::string_view line, const std::string& expected_state) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!platform::is_valid_utf8(line)) return {bare_response("400 Bad Request"), std::nullopt, std::nullopt};

  // The request target is the second word; a line without one asks for "/".
  std::string_view target = "/";
  std::size_t start = line.find_first_not_of(" \t");
  if (start != std::string_view::npos) {
    std::size_t gap = line.find_first_of(" \t", start);
    if (gap != std::string_view::npos) {
      std::size_t second = line.find_first_not_of(" \t", gap);
      if (second != std::string_view::npos) {
        std::size_t end = line.find_first_of(" \t", second);
        target = line.substr(second, end == std::string_view::npos ? std::string_view::npos : end - second);
      }
    }
  }
  if (std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
  if (path != "/") return {bare_response("404 Not Found"), std::nullopt, std::nullopt};

  std::optional<std::string> code, state, error;
  for (auto& [name, value] : platform::form_decode(query)) {
    // A code without a value is no code: it cannot be exchanged.
    if (name == "code" && !code && !value.empty()) code = value;
    if (name == "state" && !state) state = value;
    if (name == "error" && !error) error = value;
  }

  // Only a redirect that carries this sign-in's state counts; others cannot
  // end the wait or choose what is shown.
  if (!state || !same_text(*state, expected_state)) {
    return {page_response(code || error ? failure_text : ""), std::nullopt, std::nullopt};
  }
  if (error) {
    std::string reason = plain_code(*error) ? *error : "an unexpected answer";
    return {page_response(failure_text), std::nullopt, "Google sign-in was not completed: " + reason};
  }
  if (!code) return {page_response(""), std::nullopt, std::nullopt};
  return {page_response(success_text), *code, std::nullopt};
}

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw Error::from_errno(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd_);
    throw Error::from_errno(err);
  }
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string wait_for_code_blocking(Listener& listener, const std::string& expected_state, WaitLimits limits) {
  const Clock::time_point end = Clock::now() + limits.total;
  std::list<Connection> connections;
  struct CloseAll {
    std::list<Connection>& list;
    ~CloseAll() {
      for (auto& c : list) close_read(c.fd);
    }
  } close_all{connections};

  auto finish = [&](std::list<Connection>::iterator it, const std::string& response) {
    send_quietly(it->fd, response);
    ::shutdown(it->fd, SHUT_WR);
    it->draining = true;
    it->deadline = Clock::now() + drain_time;
  };

  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end) throw Error("Sign-in timed out. Try again.");

    for (auto it = connections.begin(); it != connections.end();) {
      if (it->deadline <= now) {
        ::close(it->fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }

    Clock::time_point wake = end;
    std::vector<pollfd> fds;
    bool accepting = connections.size() < max_connections;
    if (accepting) fds.push_back({listener.fd(), POLLIN, 0});
    for (auto& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      wake = std::min(wake, c.deadline);
    }
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait_ms, 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Error::from_errno(errno);
    }
    if (ready == 0) continue;

    std::size_t index = 0;
    if (accepting) {
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          connections.push_back({fd, Clock::now() + limits.per_connection, {}, false});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
          throw Error::from_errno(errno);
        }
      } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
        throw Error::from_errno(EBADF);
      }
      index = 1;
    }

    auto it = connections.begin();
    for (; index < fds.size() && it != connections.end(); ++index) {
      auto current = it++;
      if (fds[index].revents == 0) continue;
      char buf[2048];
      ssize_t n = ::recv(current->fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (current->draining) {
        if (n <= 0) {
          ::close(current->fd);
          connections.erase(current);
        }
        continue;
      }
      if (n < 0) {
        ::close(current->fd);
        connections.erase(current);
        continue;
      }
      current->line.append(buf, static_cast<std::size_t>(n));
      std::size_t lf = current->line.find('\n');
      bool complete = lf != std::string::npos || n == 0;
      if ((complete ? std::min(lf, current->line.size()) : current->line.size()) >= max_request_line) {
        finish(current, bare_response("414 URI Too Long"));
        continue;
      }
      if (!complete) continue;
      if (lf != std::string::npos) current->line.resize(lf + 1);
      RedirectAnswer answer = answer_redirect(current->line, expected_state);
      finish(current, answer.response);
      if (answer.error) throw Error(*answer.error);
      if (answer.code) return *answer.code;
    }
  }
}

asio::awaitable<std::string> wait_for_code(Listener& listener, std::string expected_state, WaitLimits limits) {
  // The listener is the caller's and must stay open until the wait ends. Not
  // a coroutine, so the job owns a plain copy of the state.
  return platform::offload([&listener, expected_state = std::move(expected_state), limits] {
    return wait_for_code_blocking(listener, expected_state, limits);
  });
}

}  // namespace oauth
