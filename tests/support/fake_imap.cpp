/*
 * Plays scripted IMAP transcripts over loopback TCP. An acceptor thread polls the listener, picks
 * a script by connection count and starts one worker thread per connection to run serve(). The
 * workers share the received bytes, the first mismatch, the list of open sockets and the resume
 * flag, all under one mutex. The destructor releases held scripts, stops the acceptor, shuts down
 * still-open sockets so blocked workers return, joins them and only then closes descriptors.
 */
#include "support/fake_imap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/loopback_listener.hpp"

namespace testing_support {

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each keyword is exactly 100 characters: the prefix is padded with 'k' by resize. For index 10,
// kw10_ is 5 characters, so 95 k's follow.
std::string permanent_flags(int keywords) {
  std::string flags = "(\\Answered \\Flagged \\Deleted \\Seen \\Draft";
  for (int i = 0; i < keywords; ++i) {
    std::string keyword = "kw" + std::to_string(i) + "_";
    keyword.resize(100, 'k');
    flags += " " + keyword;
  }
  return flags + " \\*)";
}

FakeImap::FakeImap(std::vector<std::string> script) : FakeImap(PerConnection{{std::move(script)}}) {}

FakeImap::FakeImap(PerConnection scripts) : scripts_(std::move(scripts.scripts)) {
  // With an empty list there would be no script for the clamped index scripts_.size() - 1 to
  // reach.
  if (scripts_.empty()) throw std::invalid_argument("a fake IMAP server needs a script");
  const LoopbackListener listener = listen_on_loopback("fake IMAP server");
  listener_ = listener.fd;
  port_ = static_cast<decltype(port_)>(listener.port);
  // The acceptor reads scripts_ without the lock. Nothing here changes it after construction, so
  // the script reference each worker keeps stays valid.
  acceptor_ = std::thread([this]() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms poll timeout lets the loop notice stopping_ without a wake-up descriptor.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // Connection n, counted from 0, plays script n. With two scripts, the third and every later
      // connection play the second, because the index is clamped to the last one.
      const auto& script = scripts_[std::min(static_cast<std::size_t>(connections_++), scripts_.size() - 1)];
      std::lock_guard lock(mutex_);
      // open_ gets the socket before the worker starts, so the destructor can shut it down.
      open_.push_back(fd);
      workers_.emplace_back([this, fd, &script]() { serve(fd, script); });
    }
  });
}

void FakeImap::resume() {
  std::lock_guard lock(mutex_);
  resume_ = true;
  resumed_.notify_all();
}

FakeImap::~FakeImap() {
  // Releasing held scripts first keeps a worker waiting on resumed_ from blocking the joins below.
  resume();
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Sockets ended by a reset step are marked -1 in open_, so they are skipped here and in the
    // close loop.
    for (int fd : open_)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  // Descriptors are closed only after every worker has joined, so no number is reused while a
  // worker still uses it.
  for (int fd : open_)
    if (fd >= 0) ::close(fd);
  ::close(listener_);
}

std::string FakeImap::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string FakeImap::mismatch() const {
  std::lock_guard lock(mutex_);
  return mismatch_;
}

void FakeImap::serve(int fd, const std::vector<std::string>& script) {
  std::string pending;  // bytes received and not yet matched
  auto receive = [&]() -> bool {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      // A timeout loops back to recheck stopping_, so a quiet client waits until it closes or the
      // server is destroyed.
      if (r == 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      // received_ collects bytes from all connections in arrival order, so traffic from concurrent
      // clients can interleave.
      received_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  auto send_all = [&](const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL keeps a write to a departed client from raising SIGPIPE. A failed send drops
      // the rest of that step without notice.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  };
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mutex_);
    // Only the first mismatch across all connections is kept.
    if (mismatch_.empty()) mismatch_ = what;
  };
  for (const auto& step : script) {
    if (step.rfind("S: ", 0) == 0) {
      send_all(step.substr(3) + "\r\n");
    } else if (step.rfind("S~ ", 0) == 0) {
      send_all(step.substr(3));
    } else if (step.rfind("C: ", 0) == 0) {
      std::size_t eol;
      // Several client lines can arrive in one recv. Leftover bytes stay in pending for the next
      // C: step.
      while ((eol = pending.find("\r\n")) == std::string::npos) {
        if (!receive()) {
          fail("expected \"" + step.substr(3) + "\", the client went away");
          return;
        }
      }
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      if (line != step.substr(3)) {
        fail("expected \"" + step.substr(3) + "\", got \"" + line + "\"");
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    } else if (step == "close") {
      ::shutdown(fd, SHUT_RDWR);
      return;
    } else if (step == "reset") {
      // The reset throws away what is still queued: what the server said
      // must have reached the client first (a safety bound of ten seconds).
      for (int i = 0; i < 1000; ++i) {
        int queued = 0;
        // SIOCOUTQ gives the bytes still in the socket's send queue. The loop waits up to 1000 ×
        // 10 ms for it to drain, and it also stops if the ioctl fails.
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Linger on with a zero timeout makes close() send a reset instead of an orderly close.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      std::lock_guard lock(mutex_);
      // The socket is marked -1 under the lock, so the destructor neither shuts down nor closes a
      // number that may already be reused.
      std::replace(open_.begin(), open_.end(), fd, -1);
      ::close(fd);
      return;
    } else if (step == "hold") {
      std::unique_lock lock(mutex_);
      // resume_ is never cleared, so once resume() has run, any later hold step passes at once.
      resumed_.wait(lock, [this] { return resume_; });
    } else if (step == "silent") {
      // silent skips the remaining steps and drops into the final read loop.
      break;
    } else {
      fail("unknown script step: " + step);
      return;
    }
  }
  // Draining until the client closes or the server stops keeps the socket open after the script
  // and still records anything else the client sends.
  while (receive()) {
  }
}

}  // namespace testing_support
