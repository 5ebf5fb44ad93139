// The page's commands while the slowest message of the parser's corpus (50,000
// nested parts, from a local Dovecot over TLS) is opened through the command
// handler: the list of a folder, and opening a message whose body is stored,
// each against the same command with nothing else running.
//
// Targets:
//   list_during_parse   median answer time of list_messages during the parse,
//                       as a multiple of its median with nothing running
//   open_during_parse   the same for get_message of a stored message (a
//                       command of the page's one command loop)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "db/accounts_folders.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/temp_dir.hpp"
#include "sync/headers.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

using testing_support::Dovecot;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKey(64, 'c');
// The nesting depth of the slow message, and the number of quiet samples taken of each command.
constexpr int kDepth = 50'000;
constexpr int kIdleSamples = 200;

// Answers every login with the same Dovecot settings and password, whatever the state or account
// id. The session pool connects through it.
class Directory : public sync::AccountDirectory {
 public:
  explicit Directory(const Dovecot& server) : imap_{"localhost", server.imaps_port(), Security::tls, Dovecot::user} {}
  asio::awaitable<Login> login(const AppState&, std::int64_t) override {
    co_return Login{imap_, Secret::password(Dovecot::password)};
  }

 private:
  ServerSettings imap_;
};

// Each level declares a multipart with boundary b<i> and opens its first part with the next level,
// and boundaries close innermost first. For depth 2 this gives b0, then b1, then the text, then
// --b1--, then --b0--.
std::string nested_parts(int depth) {
  std::string out =
      "From: Sender <sender@example.org>\r\nTo: test@example.com\r\nSubject: Nested parts\r\n"
      "Date: Mon, 14 Dec 2026 06:00:00 +0000\r\nMIME-Version: 1.0\r\n";
  for (int i = 0; i < depth; ++i)
    out += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) + "\r\n";
  out += "Content-Type: text/plain\r\n\r\nThe innermost text.\r\n";
  for (int i = depth - 1; i >= 0; --i) out += "--b" + std::to_string(i) + "--\r\n";
  return out;
}

// The subject carries n, so a message can be found by its subject after syncing.
std::string plain(int n) {
  return "From: Ann <ann@example.org>\r\nTo: test@example.com\r\nSubject: Plain " + std::to_string(n) +
         "\r\nDate: Mon, 14 Dec 2026 07:00:00 +0000\r\n\r\nA short plain message.\r\n";
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's samples in order. It returns the upper
// middle element (index 100 of 200) and 0 when empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the command and reports the flag its reply passed. If the reply has not run by the time
// dispatch returns, the result is false.
bool answered(commands::Context& context, const std::string& name, const nlohmann::json& args) {
  bool ok = false;
  commands::dispatch(context, name, args, commands::Reply([&ok](bool good, std::string) { ok = good; }));
  return ok;
}

void target(const char* name, double value, double goal) {
  std::printf("target %s: %.2f (goal %.2f) %s\n", name, value, goal, value <= goal ? "PASS" : "MISS");
}

}  // namespace

int main() {
  Dovecot server;
  testing_support::TempDir dir;
  platform::Runtime rt{2};
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), kKey));
  imap::ConnectOptions options;
  options.tls.ca_file = server.ca_file();
  state->sessions = std::make_shared<sync::SessionPool>(std::make_shared<Directory>(server), options);
  std::int64_t account = 0;
  {
    // The guard's scope ends before syncing starts, so the lock is not held across it.
    db::Guard db = db::lock(*state);
    account = db::insert_account(*db, "me@example.org", "", "imap", AccountSettings{});
  }
  for (int i = 0; i < 100; ++i) server.deliver(Dovecot::user, "INBOX", plain(i));
  // Outside INBOX, whose newest bodies every round fetches: its body is
  // fetched when it is opened.
  server.doveadm("mailbox create -u " + std::string(Dovecot::user) + " Kept");
  server.deliver(Dovecot::user, "Kept", nested_parts(kDepth));
  sync::SilentNotifier silent;
  sync::Run run{*state, account, silent};
  run.body_cutoff = sync::unix_now() + 86400;
  {
    // The session lives only for the header sync.
    imap::Session session = rt.block_on(sync::connect_account(*state, account));
    rt.block_on(sync::sync_headers(run, session));
  }
  std::int64_t inbox = 0, nested = 0, stored = 0;
  {
    db::Guard db = db::lock(*state);
    // Runs a query that must return a row and gives back its first column.
    auto one = [&](const char* sql) {
      db::Statement s = db->prepare(sql);
      s.expect_row();
      return s.int64(0);
    };
    inbox = one("SELECT id FROM folders WHERE path = 'INBOX'");
    nested = one("SELECT id FROM messages WHERE subject = 'Nested parts'");
    stored = one("SELECT id FROM messages WHERE subject = 'Plain 7'");
  }
  commands::Context context;
  context.state = state.get();
  const nlohmann::json list_args = {{"folderId", inbox}, {"limit", 50}, {"offset", 0}};
  const nlohmann::json open_args = {{"id", stored}};
  // The plain message is opened once before sampling, so the quiet and busy samples repeat the
  // same opening. If it fails, the run ends with status 1.
  if (!answered(context, "get_message", open_args)) {
    std::fprintf(stderr, "the plain message did not open\n");
    return 1;
  }

  std::vector<double> list_idle, open_idle;
  // The two commands alternate, so both see the same conditions.
  for (int i = 0; i < kIdleSamples; ++i) {
    list_idle.push_back(seconds_of([&] { answered(context, "list_messages", list_args); }));
    open_idle.push_back(seconds_of([&] { answered(context, "get_message", open_args); }));
  }

  std::vector<double> list_busy, open_busy;
  const auto start = Clock::now();
  // The nested message opens on its own thread, while this thread keeps sampling. wait_for(0) only
  // polls, so the busy samples cover just the time the opening runs.
  auto opening = std::async(std::launch::async, [&] { return answered(context, "get_message", {{"id", nested}}); });
  while (opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    list_busy.push_back(seconds_of([&] { answered(context, "list_messages", list_args); }));
    open_busy.push_back(seconds_of([&] { answered(context, "get_message", open_args); }));
  }
  const double whole = std::chrono::duration<double>(Clock::now() - start).count();
  bool parsed = false;
  {
    // Confirms the parse stored exactly one body row for the nested message.
    db::Guard db = db::lock(*state);
    db::Statement s = db->prepare("SELECT count(*) FROM bodies WHERE message_id = ?1");
    s.bind(1, nested).expect_row();
    parsed = s.int64(0) == 1;
  }
  // The list_busy check protects max_element below, since the opening can finish before the loop
  // takes any sample.
  if (!opening.get() || list_busy.empty() || !parsed) {
    std::fprintf(stderr, "the nested message did not open\n");
    return 1;
  }

  std::printf("opening %d nested parts: %.2f s; meanwhile %zu lists and %zu openings answered\n", kDepth, whole,
              list_busy.size(), open_busy.size());
  std::printf("list_messages: %.3f ms idle, %.3f ms during the parse (median; slowest %.3f ms)\n",
              median(list_idle) * 1e3, median(list_busy) * 1e3,
              *std::max_element(list_busy.begin(), list_busy.end()) * 1e3);
  std::printf("get_message of a stored message: %.3f ms idle, %.3f ms during the parse (median; slowest %.3f ms)\n",
              median(open_idle) * 1e3, median(open_busy) * 1e3,
              *std::max_element(open_busy.begin(), open_busy.end()) * 1e3);
  // Example: 0.30 ms quiet and 0.45 ms busy give 1.50, which passes because the goal is inclusive.
  target("list_during_parse", median(list_busy) / median(list_idle), 1.5);
  target("open_during_parse", median(open_busy) / median(open_idle), 1.5);
  // Drops the session pool before the runtime and the server go out of scope.
  state->sessions.reset();
  return 0;
}
