// Times the store operations the window and the sync task call, on encrypted
// databases of 10,000 and 1,000,000 synthetic messages, and checks that they
// stay flat as the mailbox grows.
//
// Each database is filled by a child process; this process then opens it as
// the program does at start, so its timings and its resident memory are
// those of the program, not of the bulk fill.
//
// Usage: bench_store [SMALL LARGE]   (message counts; default 10000 1000000)

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "commands/mail_commands.hpp"
#include "commands/message_commands.hpp"
#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/connection.hpp"
#include "db/messages.hpp"
#include "db/queue.hpp"
#include "db/search.hpp"
#include "db/search_terms.hpp"
#include "db/settings.hpp"
#include "search/query.hpp"
#include "store/store.hpp"
#include "support/synthetic_mailbox.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace {

const std::string kKey = "8f1c2a7be4d90356a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";

using namespace bench_support;

// The longest single call of the timed operations: each is one hold of the
// database lock in the program.
struct Longest {
  double ms = 0;
  std::string name;
} longest;

// local_uids reads a whole folder by design; the sync calls it only when a
// folder's state changed, so it is left out of the longest call.
bool counts_as_hold(const std::string& name) { return name.find("local_uids") == std::string::npos; }

double timed_ms(const std::string& name, const std::function<void()>& op) {
  auto start = std::chrono::steady_clock::now();
  op();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ms > longest.ms && counts_as_hold(name)) longest = {ms, name};
  return ms;
}

// The longest call of each operation, the warming call included.
std::map<std::string, double> slowest;

double median_ms(const std::string& name, int reps, const std::function<void()>& op) {
  std::vector<double> times;
  double warm = timed_ms(name, op);  // warm the page cache and the statement cache
  for (int r = 0; r < reps; ++r) times.push_back(timed_ms(name, op));
  std::sort(times.begin(), times.end());
  slowest[name] = std::max(slowest[name], std::max(warm, times.back()));
  return times[times.size() / 2];
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

using Results = std::map<std::string, double>;

// The server side of opening a message: never reached for a stored body.
class NoServer : public commands::MessageServer {
 public:
  asio::awaitable<void> ensure_body(std::int64_t, db::Location) override { throw Error("no server"); }
  asio::awaitable<std::vector<commands::FlagChange>> store_flags(db::Location,
                                                                 std::vector<commands::FlagChange> c) override {
    co_return c;
  }
};

// The command bodies as the page calls them, over the application state's
// own connection to the same file.
void time_commands(const std::string& path, std::int64_t inbox, std::int64_t sample, db::Connection& conn,
                   const std::function<void(const std::string&, int, const std::function<void()>&)>& time) {
  AppState state;
  state.db = std::make_shared<db::Shared>(store::open(path, kKey));
  NoServer server;
  db::Statement with_body = conn.prepare("SELECT min(message_id) FROM bodies WHERE message_id >= ?1");
  with_body.bind(1, sample).expect_row();
  std::int64_t stored = with_body.int64(0);
  SearchFilters none;
  time("cmd list_messages", 50, [&] { commands::list_messages(state, inbox, std::nullopt, 100, 0, std::nullopt); });
  time("cmd list_messages all inboxes", 50,
       [&] { commands::list_messages(state, db::all_inboxes, std::nullopt, 100, 0, std::nullopt); });
  time("cmd list_pinned", 50, [&] { commands::list_pinned(state, inbox, std::nullopt); });
  time("cmd search_messages", 5, [&] { commands::search_messages(state, "report", none); });
  time("cmd thread_messages", 50, [&] { commands::thread_messages(state, sample); });
  time("cmd get_message stored body", 50, [&] {
    asio::io_context io;
    auto answer = asio::co_spawn(io, commands::get_message(state, server, stored), asio::use_future);
    io.run();
    answer.get();
  });
}

std::string db_path(const std::filesystem::path& dir, int messages) {
  return (dir / ("bench-" + std::to_string(messages) + ".db")).string();
}

// Fills a new database in a child process; the mailbox's ids come back
// through a small file.
Mailbox fill_in_child(const std::filesystem::path& dir, int messages) {
  std::string ids = db_path(dir, messages) + ".ids";
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      db::Connection conn = store::open(db_path(dir, messages), kKey);
      auto start = std::chrono::steady_clock::now();
      Mailbox box = fill(conn, messages);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("filled %d messages in %.1f s (%.0f MB)\n", messages, s,
                  std::filesystem::file_size(db_path(dir, messages)) / 1e6);
      std::ofstream out(ids);
      out << box.sample_message << ' ' << box.newsletter_message;
      for (std::size_t a = 0; a < box.accounts.size(); ++a) {
        out << ' ' << box.accounts[a] << ' ' << box.folders[a].size();
        for (std::int64_t f : box.folders[a]) out << ' ' << f;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_store fill: %s\n", e.what());
      std::fflush(nullptr);
      _exit(1);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the fill failed");
  Mailbox box;
  std::ifstream in(ids);
  in >> box.sample_message >> box.newsletter_message;
  for (int a = 0; a < kAccounts; ++a) {
    std::int64_t account = 0;
    std::size_t n = 0;
    in >> account >> n;
    box.accounts.push_back(account);
    box.folders.emplace_back(n);
    for (std::int64_t& f : box.folders.back()) in >> f;
  }
  if (!in) throw std::runtime_error("the fill left no ids");
  return box;
}

// The searches the targets name, each for the newest 50.
const char* const kSearches[][2] = {{"search rare word", "zyzzyva"},
                                    {"search common word", "report"},
                                    {"search typed prefix", "repo"},
                                    {"search is:unread", "is:unread"}};
constexpr std::uint32_t kSearchLimit = 50;

// The search's answer against the plain statement's (sorted by date only):
// equal when they list the same rows with the same dates in the same order,
// rows of one date in any order.
bool same_as_plain(db::Connection& conn, const char* query) {
  std::vector<MessageSummary> found = db::search(conn, query, SearchFilters{}, kNewest, kSearchLimit);
  std::optional<db::SearchStatement> plain =
      db::search_statement(search::parse(query), SearchFilters{}, kNewest, kSearchLimit);
  db::Statement select = conn.prepare(plain->sql);
  for (std::size_t i = 0; i < plain->params.size(); ++i)
    std::visit([&](const auto& value) { select.bind(static_cast<int>(i + 1), value); }, plain->params[i]);
  std::vector<std::pair<std::int64_t, std::int64_t>> expected, got;
  while (select.step()) expected.emplace_back(select.int64(10), select.int64(0) * 1000000 + select.int64(2));
  for (const MessageSummary& m : found) got.emplace_back(m.date, m.id * 1000000 + m.folder_id);
  if (expected.size() != got.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].first != expected[i].first) return false;
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  return got == expected;
}

Results run(int messages, const Mailbox& box, const std::filesystem::path& dir, std::vector<std::string>& order,
            int& plain_matches) {
  Results results;
  auto note = [&](const std::string& name) {
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  };
  auto time = [&](const std::string& name, int reps, const std::function<void()>& op) {
    results[name] = median_ms(name, reps, op);
    note(name);
  };
  auto once = [&](const std::string& name, const std::function<void()>& op) {
    results[name] = timed_ms(name, op);
    note(name);
  };

  // Opening as the program does at start, then the window's first list of
  // folders and the sync's first body count.
  std::optional<db::Connection> opened;
  once("open", [&] { opened.emplace(store::open(db_path(dir, messages), kKey)); });
  db::Connection& conn = *opened;
  std::int64_t account = box.accounts[0];
  std::int64_t inbox = box.folders[0][0];
  once("first list_folders", [&] { db::list_folders(conn); });
  once("first body_counts", [&] { db::body_counts(conn, account); });
  results["open + first list_folders + body_counts"] =
      results["open"] + results["first list_folders"] + results["first body_counts"];
  note("open + first list_folders + body_counts");

  std::uint32_t next_uid = static_cast<std::uint32_t>(messages + 1);
  // New mail is the newest and reads like the rest (its body comes later).
  std::mt19937_64 rng(7);
  auto insert_batch = [&] {
    db::Transaction tx(conn);
    for (int i = 0; i < 200; ++i) {
      db::NewMessage m;
      m.account_id = account;
      m.folder_id = inbox;
      m.uid = next_uid++;
      m.header.from_address = "new@bench.example";
      m.header.subject = words(rng, 4);
      m.header.date = kNewest + next_uid;
      m.header.auth = "id=mx.bench.example;dmarc=pass";
      db::insert_message(conn, m);
    }
    tx.commit();
  };
  // The first batches after the bulk fill also pay for merging its full-text
  // segments, once.
  time("insert 200 headers (first after fill)", 10, insert_batch);
  time("list_folders", 20, [&] { db::list_folders(conn); });
  time("folder page of 100", 50, [&] { db::list_filtered(conn, inbox, std::nullopt, std::nullopt, 100, 0, kNewest); });
  time("all-inboxes page of 100", 50,
       [&] { db::list_filtered(conn, db::all_inboxes, std::nullopt, std::nullopt, 100, 0, kNewest); });
  time("focused unread page", 50, [&] { db::list_filtered(conn, inbox, true, "unread", 100, 0, kNewest); });
  time("pinned list", 50, [&] { db::list_pinned(conn, inbox, std::nullopt); });
  time("conversation", 50, [&] { db::thread_messages(conn, box.sample_message); });
  time("message detail", 50, [&] { db::message_detail(conn, box.sample_message); });
  for (const auto& [name, query] : kSearches) {
    time(name, 20, [&, query = query] { db::search(conn, query, SearchFilters{}, kNewest, kSearchLimit); });
    plain_matches += same_as_plain(conn, query) ? 1 : 0;
  }
  time("search common word, 300", 5, [&] { db::search(conn, "report", SearchFilters{}, kNewest, 300); });
  time("insert 200 headers", 10, insert_batch);
  // The round asks with the clock's time, against which given-up messages are
  // left out.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  time("missing_bodies 400", 5, [&] { db::missing_bodies(conn, account, 400, 0, now); });
  time("round: missing_header_info", 5, [&] { db::missing_header_info(conn, account, 200, now); });
  time("round: body_counts", 5, [&] { db::body_counts(conn, account); });
  time("round: learn_auth_server", 5, [&] { db::learn_auth_server(conn, account); });
  time("round: local_uids INBOX", 5, [&] { db::local_uids(conn, inbox); });
  time("round: due_ops + pending_move_uids", 20, [&] {
    db::due_ops(conn, account, kNewest);
    db::pending_move_uids(conn, account, "INBOX");
  });
  time("wake_snoozed", 50, [&] { db::wake_snoozed(conn, kNewest); });
  bool focus = false;
  time("set_sender_focus", 5, [&] { db::set_sender_focus(conn, box.newsletter_message, focus = !focus); });
  time("same_sender_in_folder", 5, [&] { db::same_sender_in_folder(conn, box.newsletter_message); });
  time_commands(db_path(dir, messages), inbox, box.sample_message, conn, time);
  return results;
}

void target(const char* name, double value, double goal, const char* unit = "") {
  std::printf("target %s: %.2f%s (goal %g%s) %s\n", name, value, unit, goal, unit, value <= goal ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
  int small = argc > 2 ? std::atoi(argv[1]) : 10000;
  int large = argc > 2 ? std::atoi(argv[2]) : 1000000;
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path dir = pattern;
  std::vector<std::string> order;
  Results a, b;
  int plain_small = 0, plain_large = 0;
  double rss = 0;
  try {
    Mailbox small_box = fill_in_child(dir, small);
    Mailbox large_box = fill_in_child(dir, large);
    a = run(small, small_box, dir, order, plain_small);
    b = run(large, large_box, dir, order, plain_large);
    rss = resident_mb();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_store: %s\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  if (getenv("QM_BENCH_KEEP"))
    std::printf("kept %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);

  std::printf("\n%-40s %12s %12s %8s\n", "operation (median ms)", std::to_string(small).c_str(),
              std::to_string(large).c_str(), "ratio");
  for (const std::string& name : order)
    std::printf("%-40s %12.3f %12.3f %8.2f\n", name.c_str(), a[name], b[name], b[name] / a[name]);
  std::printf("longest single call (local_uids aside): %s, %.1f ms\n", longest.name.c_str(), longest.ms);
  std::printf("operations with a call over 20 ms (either size):");
  for (const auto& [name, ms] : slowest)
    if (ms > 20) std::printf(" %s %.0f ms;", name.c_str(), ms);
  std::printf("\n\n");

  const char* const flat[] = {"list_folders",        "folder page of 100", "all-inboxes page of 100",
                              "conversation",        "message detail",     "open + first list_folders + body_counts",
                              "set_sender_focus",    "same_sender_in_folder"};
  for (const char* name : flat) target((std::string(name) + " ratio").c_str(), b[name] / a[name], 3);
  target("insert 200 headers ratio", b["insert 200 headers"] / a["insert 200 headers"], 2);
  for (const auto& [name, query] : kSearches) {
    target((std::string(name) + " at " + std::to_string(large)).c_str(), b[name], 10, " ms");
    target((std::string(name) + " ratio").c_str(), b[name] / a[name], 3);
  }
  std::printf("target searches equal to the plain statement: %d of %d (goal %d) %s\n", plain_large,
              static_cast<int>(std::size(kSearches)), static_cast<int>(std::size(kSearches)),
              plain_large == static_cast<int>(std::size(kSearches)) && plain_small == plain_large ? "PASS" : "MISS");
  target("longest single call", longest.ms, 50, " ms");
  target(("resident memory after " + std::to_string(large)).c_str(), rss, 100, " MB");
  for (const char* name : {"cmd list_messages", "cmd list_messages all inboxes", "cmd list_pinned",
                           "cmd search_messages", "cmd thread_messages"})
    target((std::string(name) + " ratio").c_str(), b[name] / a[name], 3);
  target("cmd get_message stored body median", b["cmd get_message stored body"], 1, " ms");
  return 0;
}
