// Removing an account with 100,000 messages (placements, bodies, search rows)
// beside another account of 10,000: how long each batch holds the database
// lock, and the whole deletion. An argument sets the batch size (500).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/accounts_folders.hpp"
#include "db/connection.hpp"
#include "store/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the time since start in milliseconds as a double, so holds shorter than one millisecond
// still show their fraction.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives the account one INBOX folder and count generated messages, all inside one transaction. The
// temp table fresh collects the ids of every message the account has at that point, so the
// placement, search and body inserts join only those rows.
void fill(db::Connection& conn, std::int64_t account, int count) {
  const std::int64_t folder = db::upsert_folder(conn, account, "INBOX", "Inbox", "inbox");
  const std::string id = std::to_string(account);
  db::Transaction tx(conn);
  conn.exec("CREATE TEMP TABLE fresh (id INTEGER PRIMARY KEY)");
  // The recursive query yields i = 1..count. For i = 1000 the sender is "Sender 0" (1000 % 500),
  // the date is 1700001000, and the message is unread because 1000 % 3 is not 0, so only every
  // third message is unread.
  conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
            ") INSERT INTO messages (account_id, from_name, from_address, to_list, subject, preview, date, unread) "
            "SELECT " + id + ", 'Sender ' || (i % 500), 'sender' || (i % 500) || '@example.org', 'Me', "
            "'Quarterly report number ' || i, 'A preview of the message text', 1700000000 + i, i % 3 = 0 FROM n");
  conn.exec("INSERT INTO fresh SELECT id FROM messages WHERE account_id = " + id);
  // The uid copies the message id, so each placement's uid is distinct within the folder.
  conn.exec("INSERT INTO message_folders (message_id, folder_id, uid, date) SELECT f.id, " + std::to_string(folder) +
            ", f.id, m.date FROM fresh f JOIN messages m ON m.id = f.id");
  // The search row takes the message id as its rowid, which ties it to its message.
  conn.exec("INSERT INTO search_index (rowid, subject, sender, recipients, body) SELECT m.id, m.subject, "
            "m.from_name || ' ' || m.from_address, m.to_list, 'The body of the message talks about the report' "
            "FROM fresh f JOIN messages m ON m.id = f.id");
  conn.exec("INSERT INTO bodies (message_id, html, plain) SELECT id, '<p>The body of the message</p>', "
            "'The body of the message' FROM fresh");
  // Dropped before commit so a second call to fill can create fresh again.
  conn.exec("DROP TABLE fresh");
  tx.commit();
}

// Prints PASS when value is at most goal, with unit appended to both numbers.
void target(const char* name, double value, double goal, const char* unit) {
  std::printf("target %s: %.2f%s (goal %g%s) %s\n", name, value, unit, goal, unit, value <= goal ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the batch size is 500.
  const int batch = argc > 1 ? std::atoi(argv[1]) : 500;
  // mkdtemp fills in the trailing XXXXXX in place, so pattern then names the directory it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  std::vector<double> holds;
  double closing = 0, total = 0;
  try {
    db::Connection conn = store::open((dir / "quillmere.db").string(), std::string(64, 'b'));
    const std::int64_t keep = db::insert_account(conn, "keep@example.org", "Keep", "imap", AccountSettings{});
    const std::int64_t gone = db::insert_account(conn, "gone@example.org", "Gone", "imap", AccountSettings{});
    // The kept account is filled first, so the deletion has to pick the removed account's rows out
    // from among another account's rows.
    fill(conn, keep, 10000);
    fill(conn, gone, 100000);

    // The batches as removing an account runs them: each one its own hold of
    // the lock, here timed around the store operation alone.
    const Clock::time_point start = Clock::now();
    // Each call removes up to batch messages. The last call, which returns 0, is timed too, so
    // holds is never empty and the indexing below is valid. With 100,000 messages and 500 per
    // batch there are 200 full batches plus one empty one, which gives 201 holds.
    while (true) {
      const Clock::time_point began = Clock::now();
      const int deleted = db::delete_account_messages(conn, gone, batch);
      holds.push_back(ms_since(began));
      if (deleted == 0) break;
    }
    const Clock::time_point last = Clock::now();
    // The account row goes only after its messages, and this step is timed separately as closing.
    db::delete_account(conn, gone);
    closing = ms_since(last);
    total = ms_since(start);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_accounts: %s\n", e.what());
    // The temporary directory is removed on failure as well.
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);

  // A sorted copy is used so that holds keeps batch order. The median is the element at size / 2,
  // which is index 100 for 201 holds.
  std::vector<double> sorted = holds;
  std::sort(sorted.begin(), sorted.end());
  std::printf("batch size %d: batches %zu, median hold %.2f ms, longest %.2f ms, closing statements %.2f ms, all %.0f ms\n",
              batch, holds.size(), sorted[sorted.size() / 2], sorted.back(), closing, total);
  // A command that needs the database waits at most one batch.
  target("median lock hold of a batch removing 100000 messages", sorted[sorted.size() / 2], 100, " ms");
  // The final delete_account counts as a hold too: the larger of it and the longest batch is
  // checked.
  target("longest lock hold removing 100000 messages", std::max(sorted.back(), closing), 200, " ms");
  // The total is converted from milliseconds to seconds to match the 10 s goal.
  target("whole removal of 100000 messages", total / 1000, 10, " s");
  return 0;
}
