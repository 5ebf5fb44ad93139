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
  // "a1 SELECT INBOX\r\n" gives "SELECT INBOX"; a line with no space, such as "DONE\r\n", gives
  // "DONE".
  auto space = line.find(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

bool opens_folder(const std::string& command) {
  // Eight characters fit "EXAMINE " with its space; the trailing space keeps longer verbs that
  // share the prefix from matching.
  std::string verb = command.substr(0, 8);
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
  return verb.rfind("SELECT ", 0) == 0 || verb.rfind("EXAMINE ", 0) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a peer that has closed return an error instead of raising SIGPIPE;
    // partial sends are looped until everything is written.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ImapRelay::ImapRelay(std::uint16_t upstream, std::chrono::milliseconds open_delay)
    : upstream_(upstream), open_delay_(open_delay) {
  // The listener's port is chosen by the system; port() reports it.
  LoopbackListener listener = listen_on_loopback("the relay");
  listener_ = listener.fd;
  port_ = static_cast<std::uint16_t>(listener.port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ImapRelay::~ImapRelay() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // Closing the listener makes accept fail, so accept_loop returns and no new pumps appear while
  // the vector is walked below.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting both directions wakes pumps blocked in read; the descriptors are closed only after
    // the joins so no thread uses a closed, reused number.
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
  // Filters a copy of the log, so the mutex is not held while matching.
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
    // Fails once the destructor has closed the listener, which ends the loop.
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(upstream_);
    // When the upstream refuses, the client is dropped and the loop waits for the next one.
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    std::lock_guard lock(mutex_);
    open_.push_back(client);
    open_.push_back(server);
    pumps_.emplace_back([this, client, server] { answer(server, client); });
    pumps_.emplace_back([this, client, server] { delay_opens(client, server); });
  }
}

namespace {

bool appends(const std::string& command) {
  std::string verb = command.substr(0, 7);
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
  return verb == "APPEND ";
}

bool starts_with_command(const std::string& line, const std::string& command) {
  if (line.size() < command.size()) return false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != std::toupper(static_cast<unsigned char>(command[i])))
      return false;
  }
  return true;
}

}  // namespace

void ImapRelay::answer(int from, int to) {
  char buffer[65536];
  // A client that went away no longer hears the server, which is still
  // read to its end: its close tells that it is done with the connection.
  bool heard = true;
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) break;
    {
      std::lock_guard lock(mutex_);
      // The key is the server socket, which delay_opens put in the set before passing the matching
      // command on, so the answer is already caught.
      if (withholding_.count(from)) {
        withheld_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (server_silent_ || !heard) continue;
    heard = write_all(to, buffer, static_cast<std::size_t>(n));
  }
  ::shutdown(to, SHUT_WR);
  // Tells the test that the server has finished with the stalled connection.
  if (from == stalled_server_) stalled_closed_ = true;
}

void ImapRelay::pace(std::size_t bytes_per_second) {
  rate_ = bytes_per_second;
  // A small receive buffer keeps what the relay has not passed on yet in
  // the client's queue, as on a slow link.
  int size = 4096;
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void ImapRelay::silence_server_after(std::size_t bytes) { silence_at_ = bytes; }

void ImapRelay::stop_taking_after(std::size_t bytes) { stop_at_ = bytes; }

// Several calls can run at once, one per connection, and all share passed_; `before` and `start`
// belong to this call only, so the rate is measured from when this read began waiting.
std::size_t ImapRelay::take(int from, char* into, std::size_t size) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const std::size_t before = passed_;
  while (true) {
    if (stopping_) return 0;
    // The stalled connection sleeps until resume_stalled, while other connections keep going.
    if (from == stalled_client_ && !stall_resumed_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (passed_ >= stop_at_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const std::size_t rate = rate_;
    if (rate == 0) break;
    // What the rate allows by now, so a late wake-up catches up.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    // At 4096 bytes a second, 500000 microseconds in gives 2048 allowed; if 1000 have passed since
    // `before`, this read takes at most 1048.
    const std::size_t allowed = static_cast<std::size_t>(static_cast<double>(rate) * elapsed / 1e6);
    const std::size_t done = passed_ - before;
    if (allowed > done) {
      size = std::min(size, allowed - done);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // With passed_ at 900 and stop_at_ at 1000, the read is capped at 100 bytes.
  if (stop_at_ != SIZE_MAX) size = std::min(size, stop_at_ - std::min<std::size_t>(passed_, stop_at_));
  // The connection that stalls takes exactly up to the count.
  if (stalled_client_ < 0 && passed_ < stall_at_) size = std::min(size, stall_at_ - passed_);
  ssize_t n = ::read(from, into, size);
  return n <= 0 ? 0 : static_cast<std::size_t>(n);
}

void ImapRelay::delay_opens(int from, int to) {
  std::string pending;
  bool stalled = false;
  char buffer[65536];
  while (true) {
    std::size_t n = take(from, buffer, sizeof buffer);
    if (n == 0) break;
    passed_ += n;
    // Silence starts for every connection, since server_silent_ is checked in each answer thread.
    if (passed_ >= silence_at_) server_silent_ = true;
    if (passed_ >= stall_at_ && stalled_client_ < 0) {
      stalled_server_ = to;
      stalled_client_ = from;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      std::string command = without_tag(line);
      bool opens = opens_folder(command);
      // Once an APPEND has been seen, this connection's later lines are never written on.
      stalled = stalled || (stall_appends_ && appends(command));
      bool held = false;
      {
        std::lock_guard lock(mutex_);
        // Creating an empty entry marks this connection as held, so the lookup below appends this
        // line and every later line to it.
        if (hold_appends_ && appends(command)) held_[to];
        // Before the command goes on: its answer must not slip through.
        if (!withhold_command_.empty() && starts_with_command(command, withhold_command_)) withholding_.insert(to);
        if (auto it = held_.find(to); it != held_.end()) {
          it->second += line;
          held = true;
        }
        commands_.push_back(std::move(command));
      }
      if (stalled || held) continue;
      // Only the folder-opening line waits, and only its own connection; the sleep runs after the
      // line is logged, so commands() already shows it.
      if (opens && open_delay_.count() > 0) std::this_thread::sleep_for(open_delay_);
      if (!write_all(to, line.data(), line.size())) return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Lines still held for a client that has closed are dropped instead of being released.
    held_.erase(to);
  }
  ::shutdown(to, SHUT_WR);
}

void ImapRelay::withhold_answers_to(std::string command) {
  std::lock_guard lock(mutex_);
  withhold_command_ = std::move(command);
}

std::string ImapRelay::withheld() const {
  std::lock_guard lock(mutex_);
  return withheld_;
}

void ImapRelay::hold_appends() {
  std::lock_guard lock(mutex_);
  hold_appends_ = true;
}

void ImapRelay::release_appends() {
  std::lock_guard lock(mutex_);
  hold_appends_ = false;
  // Each server socket receives its held lines in the order they arrived; new lines are passed
  // straight on because the flag is already off.
  for (const auto& [to, lines] : held_) write_all(to, lines.data(), lines.size());
  held_.clear();
}

}  // namespace testing_support
