#include "support/imap_relay.hpp"

#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testing_support {
namespace {

// The line without its CRLF and, when it has one, its tag.
std::string without_tag(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

bool opens_folder(const std::string& command) {
  std::string verb = command.substr(0, 8);
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
  return verb.rfind("SELECT ", 0) == 0 || verb.rfind("EXAMINE ", 0) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void copy(int from, int to) {
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0 || !write_all(to, buffer, static_cast<std::size_t>(n))) break;
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace

ImapRelay::ImapRelay(std::uint16_t upstream, std::chrono::milliseconds open_delay)
    : upstream_(upstream), open_delay_(open_delay) {
  LoopbackListener listener = listen_on_loopback("the relay");
  listener_ = listener.fd;
  port_ = static_cast<std::uint16_t>(listener.port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ImapRelay::~ImapRelay() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : pumps_) t.join();
  for (int fd : open_) ::close(fd);
}

std::vector<std::string> ImapRelay::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> ImapRelay::opens() const {
  std::vector<std::string> out;
  for (std::string& command : commands())
    if (opens_folder(command)) out.push_back(std::move(command));
  return out;
}

void ImapRelay::clear() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

void ImapRelay::accept_loop() {
  while (!stopping_) {
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(upstream_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::lock_guard lock(mutex_);
    open_.push_back(client);
    open_.push_back(server);
    pumps_.emplace_back([client, server] { copy(server, client); });
    pumps_.emplace_back([this, client, server] { delay_opens(client, server); });
  }
}

namespace {

bool appends(const std::string& command) {
  std::string verb = command.substr(0, 7);
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
  return verb == "APPEND ";
}

}  // namespace

void ImapRelay::delay_opens(int from, int to) {
  std::string pending;
  bool stalled = false;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      std::string command = without_tag(line);
      bool opens = opens_folder(command);
      stalled = stalled || (stall_appends_ && appends(command));
      bool held = false;
      {
        std::lock_guard lock(mutex_);
        if (hold_appends_ && appends(command)) held_[to];
        if (auto it = held_.find(to); it != held_.end()) {
          it->second += line;
          held = true;
        }
        commands_.push_back(std::move(command));
      }
      if (stalled || held) continue;
      if (opens && open_delay_.count() > 0) std::this_thread::sleep_for(open_delay_);
      if (!write_all(to, line.data(), line.size())) return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    held_.erase(to);
  }
  ::shutdown(to, SHUT_WR);
}

void ImapRelay::hold_appends() {
  std::lock_guard lock(mutex_);
  hold_appends_ = true;
}

void ImapRelay::release_appends() {
  std::lock_guard lock(mutex_);
  hold_appends_ = false;
  for (const auto& [to, lines] : held_) write_all(to, lines.data(), lines.size());
  held_.clear();
}

}  // namespace testing_support
