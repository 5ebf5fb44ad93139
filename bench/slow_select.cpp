// The first sync of an account on a server that is slow to open a folder:
// 300 messages in 10 folders (120 in INBOX, more than the 60 bodies fetched
// right after its headers), synchronised through a relay that holds each
// SELECT and EXAMINE for one second before passing it on to a local Dovecot,
// against the same sync straight to that Dovecot. The goals: at most twice
// the direct sync plus one second per folder, and each folder opened exactly
// once (the most opens of any run). Medians of three runs each; spreads go
// to stderr.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/accounts_folders.hpp"
#include "imap/connect.hpp"
#include "app/app_state.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/imap_relay.hpp"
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
constexpr int kInInbox = 120;
constexpr int kPerFolder = 20;  // in each other folder
constexpr int kRuns = 3;
constexpr auto kSelectDelay = std::chrono::seconds(1);
const std::string kKey(64, 'c');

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
    // The round's body step takes what the folders left of the round's
    // bodies, as the sync task's does; later calls stand for its next rounds.
    std::uint32_t left = run.bodies_left;
    while (co_await sync::sync_bodies(run, session, 0, left) != 0) left = sync::round_bodies;
  }(*state, run));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  db::Guard db = db::lock(*state);
  db::Statement stored = db->prepare("SELECT count(*) FROM bodies");
  stored.expect_row();
  if (stored.int64(0) != kInInbox + (kFolders - 1) * kPerFolder) {
    throw std::runtime_error("the sync did not store every message");
  }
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
  for (const char* folder : folders) {
    server.load_messages(Dovecot::user, folder, std::string_view(folder) == "INBOX" ? kInInbox : kPerFolder);
  }
  testing_support::ImapRelay relay(server.imap_port(), kSelectDelay);
  platform::Runtime rt{2};
  first_sync(rt, server.imap_port());  // builds the server's indexes

  std::vector<double> direct, delayed;
  std::vector<std::size_t> opens;
  bool each_once = true;
  for (int i = 0; i < kRuns; ++i) {
    direct.push_back(first_sync(rt, server.imap_port()));
    relay.clear();
    delayed.push_back(first_sync(rt, relay.port()));
    std::vector<std::string> opened = relay.opens();
    opens.push_back(opened.size());
    std::sort(opened.begin(), opened.end());
    each_once = each_once && std::adjacent_find(opened.begin(), opened.end()) == opened.end() &&
                opened.size() == static_cast<std::size_t>(kFolders);
  }
  for (int i = 0; i < kRuns; ++i) {
    std::fprintf(stderr, "direct %.2f s, slow SELECT %.2f s (%zu folder opens)\n", direct[i], delayed[i], opens[i]);
  }
  double d = median(direct), s = median(delayed);
  double goal = 2 * d + std::chrono::duration<double>(kSelectDelay).count() * kFolders;
  std::printf("target sync_first_sync_slow_select_s: %.2f (goal <= %.2f) %s\n", s, goal, s <= goal ? "PASS" : "MISS");
  std::size_t most = *std::max_element(opens.begin(), opens.end());
  std::printf("target sync_first_sync_folder_opens: %zu (goal = %d, each folder once) %s\n", most, kFolders,
              each_once ? "PASS" : "MISS");
  return 0;
}
