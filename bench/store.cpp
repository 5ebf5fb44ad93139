// Times the store operations the window and the sync task call, on encrypted
// databases of 10,000 and 1,000,000 synthetic messages, and checks that they
// stay flat as the mailbox grows.
//
// Usage: bench_store [SMALL LARGE]   (message counts; default 10000 1000000)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/connection.hpp"
#include "db/messages.hpp"
#include "db/queue.hpp"
#include "db/search.hpp"
#include "db/settings.hpp"
#include "store/store.hpp"

namespace {

const std::string kKey = "8f1c2a7be4d90356a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";
constexpr int kAccounts = 2;
constexpr int kFoldersPerAccount = 30;
constexpr std::int64_t kNewest = 1'780'000'000;  // dates reach back ten years from here
constexpr std::int64_t kSpan = 10LL * 365 * 86400;

const char* const kWords[] = {
    "meeting", "invoice", "report", "project", "update", "schedule", "budget", "review", "draft", "team",
    "client", "order", "delivery", "payment", "account", "travel", "offer", "contract", "design", "summary",
    "launch", "support", "ticket", "agenda", "notes", "lunch", "holiday", "photos", "family", "weekend",
    "release", "server", "backup", "security", "newsletter", "event", "survey", "feedback", "question", "answer"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Mailbox {
  std::vector<std::int64_t> accounts;
  std::vector<std::vector<std::int64_t>> folders;  // per account; [0] is the inbox
  std::int64_t sample_message = 0;                 // a message in a conversation
};

std::string words(std::mt19937_64& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % kWordCount];
  }
  return out;
}

// Folder of a new message: a third in the inbox, a sixth in the archive, the
// rest spread over sent, trash and the custom folders.
std::size_t pick_folder(std::mt19937_64& rng) {
  std::uint64_t r = rng() % 100;
  if (r < 35) return 0;
  if (r < 52) return 5;  // archive
  if (r < 62) return 2;  // sent
  return 1 + rng() % (kFoldersPerAccount - 1);
}

Mailbox fill(db::Connection& conn, int messages) {
  const char* roles[] = {"inbox", "drafts", "sent", "trash", "junk", "archive"};
  Mailbox box;
  for (int a = 0; a < kAccounts; ++a) {
    std::int64_t account = db::insert_account(conn, "user" + std::to_string(a) + "@bench.example", "User",
                                              "imap", AccountSettings{});
    box.accounts.push_back(account);
    box.folders.emplace_back();
    for (int f = 0; f < kFoldersPerAccount; ++f) {
      std::string role = f < 6 ? roles[f] : "custom";
      std::string path = f == 0 ? "INBOX" : f < 6 ? roles[f] : "Project " + std::to_string(f);
      box.folders.back().push_back(db::upsert_folder(conn, account, path, path, role));
    }
  }
  std::mt19937_64 rng(42);
  const int batch = 20000;
  for (int start = 0; start < messages; start += batch) {
    db::Transaction tx(conn);
    for (int i = start; i < std::min(messages, start + batch); ++i) {
      std::size_t a = i % kAccounts;
      db::NewMessage m;
      m.account_id = box.accounts[a];
      m.folder_id = box.folders[a][pick_folder(rng)];
      m.uid = static_cast<std::uint32_t>(i + 1);
      m.size = 2000 + rng() % 50000;
      m.unread = rng() % 4 == 0;
      m.flagged = rng() % 50 == 0;
      parse::Header& h = m.header;
      int sender = static_cast<int>(rng() % 3000);
      h.from_name = "Sender " + std::to_string(sender);
      h.from_address = "sender" + std::to_string(sender) + "@mail" + std::to_string(sender % 40) + ".example";
      h.to_list = "User";
      h.to_addresses = "user" + std::to_string(a) + "@bench.example";
      h.subject = words(rng, 4);
      if (i % 100000 == 77) h.subject += " zyzzyva";  // the rare word
      h.date = kNewest - static_cast<std::int64_t>(rng() % kSpan);
      h.message_id = "m" + std::to_string(i) + "@bench.example";
      // Conversations of six: each message refers to the first of its group.
      int root = i - (i / kAccounts) % 6 * kAccounts;
      if (root != i) h.references = "m" + std::to_string(root) + "@bench.example";
      h.auth = "id=mx.bench.example;spf=pass;dkim=pass;dmarc=pass";
      h.focused = rng() % 5 != 0;
      std::int64_t id = db::insert_message(conn, m);
      if (i == messages / 2) box.sample_message = id;
      if (rng() % 50 != 0) {
        std::string text = words(rng, 40);
        db::save_body(conn, id, parse::Body{text, text.substr(0, 120), {}, std::nullopt});
      }
    }
    tx.commit();
  }
  return box;
}

double median_ms(int reps, const std::function<void()>& op) {
  std::vector<double> times;
  op();  // warm the page cache and the statement cache
  for (int r = 0; r < reps; ++r) {
    auto start = std::chrono::steady_clock::now();
    op();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

using Results = std::map<std::string, double>;

Results run(int messages, const std::filesystem::path& dir, std::vector<std::string>& order) {
  std::string path = (dir / ("bench-" + std::to_string(messages) + ".db")).string();
  db::Connection conn = store::open(path, kKey);
  auto fill_start = std::chrono::steady_clock::now();
  Mailbox box = fill(conn, messages);
  double fill_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count();
  std::printf("filled %d messages in %.1f s (%.0f MB)\n", messages, fill_s,
              std::filesystem::file_size(path) / 1e6);
  std::fflush(stdout);

  Results results;
  auto time = [&](const std::string& name, int reps, const std::function<void()>& op) {
    results[name] = median_ms(reps, op);
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  };
  std::int64_t account = box.accounts[0];
  std::int64_t inbox = box.folders[0][0];
  SearchFilters none;
  std::uint32_t next_uid = static_cast<std::uint32_t>(messages + 1);

  time("list_folders", 20, [&] { db::list_folders(conn); });
  time("folder page of 100", 50, [&] { db::list_filtered(conn, inbox, std::nullopt, std::nullopt, 100, 0, kNewest); });
  time("all-inboxes page of 100", 50,
       [&] { db::list_filtered(conn, db::all_inboxes, std::nullopt, std::nullopt, 100, 0, kNewest); });
  time("focused unread page", 50, [&] { db::list_filtered(conn, inbox, true, "unread", 100, 0, kNewest); });
  time("pinned list", 50, [&] { db::list_pinned(conn, inbox, std::nullopt); });
  time("conversation", 50, [&] { db::thread_messages(conn, box.sample_message); });
  time("message detail", 50, [&] { db::message_detail(conn, box.sample_message); });
  time("search common word", 5, [&] { db::search(conn, "report", none, kNewest, 300); });
  time("search rare word", 20, [&] { db::search(conn, "zyzzyva", none, kNewest, 300); });
  time("search is:unread", 5, [&] { db::search(conn, "is:unread", none, kNewest, 300); });
  time("insert 200 headers", 10, [&] {
    db::Transaction tx(conn);
    for (int i = 0; i < 200; ++i) {
      db::NewMessage m;
      m.account_id = account;
      m.folder_id = inbox;
      m.uid = next_uid++;
      m.header.from_address = "new@bench.example";
      m.header.subject = "fresh mail";
      m.header.date = kNewest;
      m.header.auth = "id=mx.bench.example;dmarc=pass";
      db::insert_message(conn, m);
    }
    tx.commit();
  });
  time("missing_bodies 400", 5, [&] { db::missing_bodies(conn, account, 400, 0); });
  time("round: missing_header_info", 5, [&] { db::missing_header_info(conn, account, 200); });
  time("round: body_counts", 5, [&] { db::body_counts(conn, account); });
  time("round: learn_auth_server", 5, [&] { db::learn_auth_server(conn, account); });
  time("round: local_uids INBOX", 5, [&] { db::local_uids(conn, inbox); });
  time("round: due_ops + pending_move_uids", 20, [&] {
    db::due_ops(conn, account, kNewest);
    db::pending_move_uids(conn, account, "INBOX");
  });
  time("wake_snoozed", 50, [&] { db::wake_snoozed(conn, kNewest); });
  return results;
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
  try {
    a = run(small, dir, order);
    b = run(large, dir, order);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_store: %s\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);

  std::printf("\n%-36s %12s %12s %8s\n", "operation (median ms)", std::to_string(small).c_str(),
              std::to_string(large).c_str(), "ratio");
  for (const std::string& name : order)
    std::printf("%-36s %12.3f %12.3f %8.2f\n", name.c_str(), a[name], b[name], b[name] / a[name]);

  struct Target {
    const char* name;
    double goal;
  } targets[] = {{"list_folders", 3},       {"folder page of 100", 3}, {"all-inboxes page of 100", 3},
                 {"conversation", 3},       {"message detail", 3},     {"insert 200 headers", 2}};
  std::printf("\n");
  for (const Target& t : targets) {
    double ratio = b[t.name] / a[t.name];
    std::printf("target %s ratio: %.2f (goal %.0f) %s\n", t.name, ratio, t.goal, ratio <= t.goal ? "PASS" : "MISS");
  }
  return 0;
}
