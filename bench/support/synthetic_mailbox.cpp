#include "support/synthetic_mailbox.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "db/accounts_folders.hpp"
#include "db/search_terms.hpp"

namespace bench_support {
namespace {

constexpr std::int64_t kSpan = 10LL * 365 * 86400;

const char* const kWords[] = {
    "meeting", "invoice", "report", "project", "update", "schedule", "budget", "review", "draft", "team",
    "client", "order", "delivery", "payment", "account", "travel", "offer", "contract", "design", "summary",
    "launch", "support", "ticket", "agenda", "notes", "lunch", "holiday", "photos", "family", "weekend",
    "release", "server", "backup", "security", "newsletter", "event", "survey", "feedback", "question", "answer"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// One sender has the same number of messages in every mailbox size, so that
// the sender operations are compared on the same amount of work.
constexpr int kNewsletterMessages = 100;
const std::string kNewsletter = "news@letters.example";

// Folder of a new message: a third in the inbox, a sixth in the archive, the
// rest spread over sent, trash and the custom folders.
std::size_t pick_folder(std::mt19937_64& rng) {
  std::uint64_t r = rng() % 100;
  if (r < 35) return 0;
  if (r < 52) return 5;  // archive
  if (r < 62) return 2;  // sent
  return 1 + rng() % (kFoldersPerAccount - 1);
}

}  // namespace

std::string words(std::mt19937_64& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % kWordCount];
  }
  return out;
}

// GCC 12 at -O3 reports an overlapping memcpy inside std::string's
// operator+ of a C string and a temporary string, a known false
// positive of that release: silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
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
  // Rows are written directly, as the sync would leave them, in big
  // transactions and with a large page cache; the timings run with the
  // program's own default cache.
  conn.exec("PRAGMA cache_size = -262144");
  db::Statement message = conn.prepare(
      "INSERT INTO messages (account_id, message_id, refs, from_name, from_address, to_list, to_addresses, subject,"
      " preview, date, size, unread, flagged, focused, thread_key, auth) VALUES (?1, ?2, ?3, ?4, ?5, 'User', ?6, ?7,"
      " ?8, ?9, ?10, ?11, ?12, ?13, ?14, 'id=mx.bench.example;spf=pass;dkim=pass;dmarc=pass')");
  db::Statement placement =
      conn.prepare("INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (?1, ?2, ?3, ?4)");
  db::Statement text_row =
      conn.prepare("INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (?1, ?2, ?3, 'User ', ?4)");
  db::Statement body = conn.prepare("INSERT INTO bodies (message_id, plain) VALUES (?1, ?2)");
  std::mt19937_64 rng(42);
  const int batch = 50000;
  for (int start = 0; start < messages; start += batch) {
    db::Transaction tx(conn);
    for (int i = start; i < std::min(messages, start + batch); ++i) {
      std::size_t a = i % kAccounts;
      int sender = static_cast<int>(rng() % 3000);
      std::string from_name = "Sender " + std::to_string(sender);
      std::string from = "sender" + std::to_string(sender) + "@mail" + std::to_string(sender % 40) + ".example";
      bool newsletter = i % (messages / kNewsletterMessages) == 0;  // even: the first account
      if (newsletter) from = kNewsletter;
      std::string subject = words(rng, 4);
      if (i % 100000 == 77) subject += " zyzzyva";  // the rare word
      std::int64_t date = kNewest - static_cast<std::int64_t>(rng() % kSpan);
      std::string id_header = "m" + std::to_string(i) + "@bench.example";
      // Conversations of six: each message refers to the first of its group.
      int root = i - (i / kAccounts) % 6 * kAccounts;
      std::optional<std::string> refs;
      if (root != i) refs = "m" + std::to_string(root) + "@bench.example";
      bool has_body = rng() % 50 != 0;
      std::string text = has_body ? words(rng, 40) : std::string();
      message
          .bind_all(box.accounts[a], id_header, refs, from_name, from, "user" + std::to_string(a) + "@bench.example",
                    subject, text.substr(0, 120), date, 2000 + rng() % 50000, rng() % 4 == 0, rng() % 50 == 0,
                    rng() % 5 != 0, refs.value_or(id_header))
          .run();
      message.reset();
      std::int64_t id = conn.last_insert_rowid();
      if (i == messages / 2) box.sample_message = id;
      if (newsletter) box.newsletter_message = id;
      placement.bind_all(id, box.folders[a][pick_folder(rng)], i + 1, date).run();
      placement.reset();
      text_row.bind_all(id, subject, from_name + " " + from, text).run();
      text_row.reset();
      if (has_body) {
        body.bind_all(id, text).run();
        body.reset();
      }
    }
    tx.commit();
  }
  // A bulk load leaves the full-text index in a few huge segments that the
  // next small transactions would spend seconds merging; a mailbox filled by
  // the sync in small batches never has them. Merge them now.
  conn.exec("INSERT INTO search_index (search_index) VALUES ('optimize')");
  // The rows went into the index directly, past the term list kept beside
  // it: build the list again from the index, as for a file without one.
  const auto start = std::chrono::steady_clock::now();
  conn.exec("DROP TABLE IF EXISTS qm_search_terms");
  db::keep_search_terms(conn);
  std::printf("built the term list of %d messages in %.2f s\n", messages,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  conn.exec("PRAGMA cache_size = -2000");
  return box;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif


}  // namespace bench_support
