// The first sync of an account on a server that is slow to open a folder:
// 300 messages in 10 folders, synchronised through a relay that holds each
// SELECT and EXAMINE for one second before passing it on to a local Dovecot,
// against the same sync straight to that Dovecot. The goal: at most twice
// the direct sync plus one second per folder, which holds only when each
// folder is opened a bounded number of times per round. Medians of three
// runs each; spreads go to stderr.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/accounts_folders.hpp"
#include "imap/connect.hpp"
#include "app/app_state.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/temp_dir.hpp"
#include "sync/bodies.hpp"
#include "sync/headers.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

using testing_support::Dovecot;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 10;
constexpr int kPerFolder = 30;
constexpr int kRuns = 3;
constexpr auto kSelectDelay = std::chrono::seconds(1);
const std::string kKey(64, 'c');

// Whether a command line opens a folder: "tag SELECT ..." or "tag EXAMINE ...".
bool opens_folder(const std::string& line) {
  auto space = line.find(' ');
  if (space == std::string::npos) return false;
  std::string verb = line.substr(space + 1, 8);
  std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
  return verb.rfind("SELECT ", 0) == 0 || verb.rfind("EXAMINE ", 0) == 0;
}

// A TCP relay on 127.0.0.1 in front of the server's plain port that delays
// every line opening a folder. The sync sends no literals, so it works line
// by line.
class SlowSelectRelay {
 public:
  explicit SlowSelectRelay(std::uint16_t upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("the relay cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~SlowSelectRelay() {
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
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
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
      pumps_.emplace_back([client, server] { delay_opens(client, server); });
    }
  }
  static void copy(int from, int to) {
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0 || !write_all(to, buffer, static_cast<std::size_t>(n))) break;
    }
    ::shutdown(to, SHUT_WR);
  }
  static void delay_opens(int from, int to) {
    std::string pending;
    char buffer[65536];
    while (true) {
      ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        if (opens_folder(line)) std::this_thread::sleep_for(kSelectDelay);
        if (!write_all(to, line.data(), line.size())) return;
      }
    }
    ::shutdown(to, SHUT_WR);
  }
  static bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::uint16_t upstream_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> pumps_;
};

class Directory : public sync::AccountDirectory {
 public:
  explicit Directory(std::uint16_t port) : imap_{"127.0.0.1", port, Security::none, Dovecot::user} {}
  asio::awaitable<Login> login(const AppState&, std::int64_t) override {
    co_return Login{imap_, Secret::password(Dovecot::password)};
  }

 private:
  ServerSettings imap_;
};

// One first sync, with a new store, of everything: headers, sender checks
// and bodies. Seconds.
double first_sync(platform::Runtime& rt, std::uint16_t port) {
  testing_support::TempDir dir;
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), kKey));
  state->sessions = std::make_shared<sync::SessionPool>(std::make_shared<Directory>(port));
  std::int64_t account = 0;
  {
    db::Guard db = db::lock(*state);
    account = db::insert_account(*db, "me@example.org", "", "imap", AccountSettings{});
  }
  sync::SilentNotifier silent;
  sync::Run run{*state, account, silent};
  auto start = Clock::now();
  rt.block_on([](AppState& state, sync::Run& run) -> asio::awaitable<void> {
    imap::Session session = co_await sync::connect_account(state, run.account);
    co_await sync::start_session(session);
    co_await sync::sync_headers(run, session);
    while (co_await sync::sync_header_info(run, session, 4000) != 0) {
    }
    while (co_await sync::sync_bodies(run, session, 0, 400) != 0) {
    }
  }(*state, run));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  db::Guard db = db::lock(*state);
  db::Statement stored = db->prepare("SELECT count(*) FROM bodies");
  stored.expect_row();
  if (stored.int64(0) != kFolders * kPerFolder) throw std::runtime_error("the sync did not store every message");
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  Dovecot server;
  // INBOX and the five special-use folders, and four more.
  const char* folders[kFolders] = {"INBOX", "Archive", "Drafts", "Junk", "Sent",
                                   "Trash", "Lists", "Work", "Family", "Travel"};
  for (const char* folder : folders) server.load_messages(Dovecot::user, folder, kPerFolder);
  SlowSelectRelay relay(server.imap_port());
  platform::Runtime rt{2};
  first_sync(rt, server.imap_port());  // builds the server's indexes

  std::vector<double> direct, delayed;
  for (int i = 0; i < kRuns; ++i) {
    direct.push_back(first_sync(rt, server.imap_port()));
    delayed.push_back(first_sync(rt, relay.port()));
  }
  for (int i = 0; i < kRuns; ++i) std::fprintf(stderr, "direct %.2f s, slow SELECT %.2f s\n", direct[i], delayed[i]);
  double d = median(direct), s = median(delayed);
  double goal = 2 * d + std::chrono::duration<double>(kSelectDelay).count() * kFolders;
  std::printf("target sync_first_sync_slow_select_s: %.2f (goal <= %.2f) %s\n", s, goal, s <= goal ? "PASS" : "MISS");
  return 0;
}
