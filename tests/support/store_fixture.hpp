#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <optional>
#include <string>

#include "db/accounts_folders.hpp"
#include "db/connection.hpp"
#include "db/messages.hpp"
#include "store/store.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"

namespace store_test {

inline const std::string& kKey = testing_support::test_key;

// The ids of a message list, in order.
inline std::vector<std::int64_t> ids(const std::vector<MessageSummary>& list) {
  std::vector<std::int64_t> out;
  for (const MessageSummary& m : list) out.push_back(m.id);
  return out;
}

// A fresh encrypted database on disk, with helpers to fill it.
class StoreTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  db::Connection conn = store::open(dir.file("quillmere.db"), kKey);

  std::int64_t add_account(const std::string& address, const std::string& kind = "imap") {
    return db::insert_account(conn, address, "Name " + address, kind, AccountSettings{});
  }
  // An account whose settings name an outgoing server, as sending needs.
  std::int64_t add_sending_account(const std::string& address) {
    AccountSettings settings;
    settings.smtp = ServerSettings{"smtp.example.org", 465, Security::tls, address};
    return db::insert_account(conn, address, "Name " + address, "imap", settings);
  }
  std::int64_t add_folder(std::int64_t account, const std::string& path, const std::string& role = "custom") {
    return db::upsert_folder(conn, account, path, path, role);
  }

  // A UID of 0 (never a server's) stands for the folder's next free UID: a
  // folder holds each UID once.
  struct Msg {
    std::optional<std::uint32_t> uid = 0;
    std::int64_t date = 1000;
    std::string from = "ann@example.org";
    std::string from_name = "Ann";
    std::string subject = "Hello";
    std::optional<std::string> message_id = std::nullopt;
    std::optional<std::string> references = std::nullopt;
    std::string auth = "";
    std::string unsubscribe = "";
    bool unread = true;
    bool flagged = false;
    bool focused = true;
    bool has_attachment = false;
  };
  std::int64_t add_message(std::int64_t account, std::int64_t folder, const Msg& m) {
    db::NewMessage n;
    n.uid = m.uid;
    if (m.uid == 0u) {
      db::Statement next = conn.prepare("SELECT coalesce(max(uid), 0) + 1 FROM message_folders WHERE folder_id = ?1");
      next.bind_all(folder);
      next.expect_row();
      n.uid = next.uint32(0);
    }
    n.account_id = account;
    n.folder_id = folder;
    n.fallback_date = 0;
    n.unread = m.unread;
    n.flagged = m.flagged;
    n.header.date = m.date;
    n.header.from_address = m.from;
    n.header.from_name = m.from_name;
    n.header.subject = m.subject;
    n.header.to_list = "Bob";
    n.header.to_addresses = "bob@example.org";
    n.header.message_id = m.message_id;
    n.header.references = m.references;
    n.header.auth = m.auth;
    n.header.unsubscribe = m.unsubscribe;
    n.header.focused = m.focused;
    n.header.has_attachment = m.has_attachment;
    return db::insert_message(conn, n);
  }

  // The EXPLAIN QUERY PLAN lines of a statement, one per line.
  std::string plan(const std::string& sql) {
    db::Statement explain = conn.prepare("EXPLAIN QUERY PLAN " + sql);
    std::string out;
    while (explain.step()) out += explain.text(3) + "\n";
    return out;
  }

  // The query plans of every statement `op` runs, in order: the plans the
  // store's real statements get, not those of copies.
  std::string plans_of(const std::function<void()>& op) {
    std::vector<std::string> statements;
    sqlite3_trace_v2(
        conn.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql) static_cast<std::vector<std::string>*>(context)->push_back(sql);
          return 0;
        },
        &statements);
    op();
    sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
    std::string out;
    for (const std::string& sql : statements) {
      bool query = false;
      for (const char* verb : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"})
        query = query || sql.rfind(verb, 0) == 0;
      // The full-text table's own statements on its shadow tables are not ours.
      if (!query || sql.find("'main'.'search_index") != std::string::npos) continue;
      out += "-- " + sql.substr(0, sql.find('\n')) + "\n" + plan(sql);
    }
    return out;
  }

  std::int64_t count(const std::string& sql) {
    db::Statement select = conn.prepare(sql);
    select.expect_row();
    return select.int64(0);
  }
};

}  // namespace store_test
