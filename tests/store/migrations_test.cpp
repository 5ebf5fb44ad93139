/*
 * Tests that opening a store brings a database left at any earlier schema version up to the
 * current one, with the same objects and the same data as a new file. Each case builds a plain
 * file with migrate_plain_to up to some version and lets a callback insert rows in that version's
 * columns. It then reopens the file through store::open with test_key, which runs the remaining
 * scripts. Other cases check single scripts' data rewrites, that rebuilt tables keep their ids,
 * that a failed script rolls back, that unknown versions are left alone, and that deleting an
 * account cascades.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/search.hpp"
#include "drafts/taken_files.hpp"
#include "schema/scripts.hpp"
#include "store/store.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"

using testing_support::migrate_plain_to;
using testing_support::open_plain;
using testing_support::query_int;
using testing_support::test_key;

namespace {

// Returns the first column of every row as text, in the order stepped. A SQL NULL becomes the
// string "NULL", so it cannot be told apart from a text value "NULL"; queries that need the
// difference use coalesce themselves.
std::vector<std::string> column(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  // Only column 0 is read, so any further selected columns are ignored.
  db::Statement s = conn.prepare(sql);
  while (s.step()) out.push_back(s.is_null(0) ? "NULL" : s.text(0));
  return out;
}

// Every schema object with its SQL, for comparing two databases.
std::vector<std::string> schema_of(db::Connection& conn) {
  // Each entry joins type, name and CREATE text; objects with no SQL, such as automatic indexes,
  // get an empty text part. Sorting by name makes the list independent of creation order, so two
  // files compare equal only when every object's definition text matches exactly.
  return column(conn, "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
}

// An encrypted database left at `version` by an older program.
db::Connection open_from_version(const std::string& path, std::int64_t version,
                                 const std::function<void(db::Connection&)>& fill = {}) {
  {
    // The plain connection lives only in this block, so it goes out of scope before store::open
    // opens the same path and migrates the rows fill wrote.
    db::Connection plain = open_plain(path);
    // Runs the schema scripts up to `version` on the unencrypted file, leaving it as an older
    // program would.
    migrate_plain_to(plain, version);
    // An empty std::function means no rows are added.
    if (fill) fill(plain);
  }
  // Opening with the key is what runs the remaining scripts; every caller gets back a file at the
  // current version.
  return store::open(path, test_key);
}

TEST(Migrations, NewFileHasTheWholeSchema) {
  testing_support::TempDir dir;
  // A new file must get every table, trigger and index at once. Names starting with qm and the
  // fts5 shadow tables are left out of these lists and checked separately below.
  db::Connection conn = store::open(dir.file("q.db"), test_key);
  EXPECT_EQ(column(conn,
                   "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'search_index%' "
                   "AND name NOT LIKE 'qm%' ORDER BY name"),
            (std::vector<std::string>{"accounts", "attachments", "bodies", "contacts", "drafts", "folders",
                                      "header_refusals", "message_folders", "messages", "outbox", "pending_ops",
                                      "picked_files", "rules", "settings", "signature_defaults", "signatures",
                                      "sqlite_sequence", "threads"}));
  // The search index is a virtual table, matched by fts5 in its CREATE text rather than listed
  // with the ordinary tables.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'search_index' AND sql LIKE '%fts5%'"), 1);
  EXPECT_EQ(column(conn, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name NOT LIKE 'qm%'"),
            (std::vector<std::string>{"messages_delete_search"}));
  EXPECT_EQ(column(conn,
                   "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' "
                   "AND name NOT LIKE 'qm%' ORDER BY name"),
            (std::vector<std::string>{"attachments_by_message", "message_folders_by_date",
                                      "message_folders_by_folder", "message_folders_refused", "messages_by_date", "messages_by_message_id",
                                      "messages_by_thread", "messages_by_thread_key", "messages_pinned",
                                      "messages_snoozed", "messages_unread"}));
  // Besides them, the kept counts derived from the mail tables and the
  // words of the full-text index.
  EXPECT_EQ(column(conn, "SELECT type || ' ' || name FROM sqlite_master WHERE name LIKE 'qm%' ORDER BY type, name"),
            (std::vector<std::string>{
                "index qm_messages_by_sender", "table qm_account_counts", "table qm_auth_servers",
                "table qm_folder_unread", "table qm_search_terms", "table qm_unchecked", "trigger qm_check_added", "trigger qm_check_changed",
                "trigger qm_check_gone", "trigger qm_count_body", "trigger qm_count_body_gone",
                "trigger qm_count_message", "trigger qm_count_message_gone", "trigger qm_unread_flag",
                "trigger qm_unread_message_gone", "trigger qm_unread_moved", "trigger qm_unread_placed",
                "trigger qm_unread_unplaced"}));
  // A fresh file ends at the count of schema scripts, the same version every upgraded file must
  // reach below.
  EXPECT_EQ(store::schema_version(conn), static_cast<int>(schema::script_count));
  // Columns that later versions add come last, in order.
  EXPECT_EQ(column(conn, "SELECT name FROM pragma_table_info('messages') WHERE cid >= 21"),
            (std::vector<std::string>{"thread_key", "to_addresses", "cc_addresses", "auth", "unsubscribe",
                                      "header_cut"}));
}

TEST(Migrations, EveryEarlierVersionEndsWithTheSameSchema) {
  testing_support::TempDir dir;
  std::vector<std::string> fresh;
  {
    // The reference schema comes from a fresh file, built in its own scope before any upgraded
    // file.
    db::Connection conn = store::open(dir.file("fresh.db"), test_key);
    fresh = schema_of(conn);
  }
  // Mail written by an older program (version 9 included: a file of this
  // version written by another program has no kept counts), in the columns
  // every version has.
  auto fill = [](db::Connection& c) {
    // Account 1 has messages 1, 2 and 5 in its Inbox and 3 in Archive; account 2 has message 4 in
    // its Inbox. Messages 1, 3, 4 and 5 are unread, and only 1 and 4 have bodies.
    c.exec(R"sql(
      INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap'), (2, 'b@x', 'imap');
      INSERT INTO folders (id, account_id, path, name, role) VALUES
        (1, 1, 'INBOX', 'Inbox', 'inbox'), (2, 1, 'Archive', 'Archive', 'archive'), (3, 2, 'INBOX', 'Inbox', 'inbox');
      INSERT INTO messages (id, account_id, date, unread, from_address, subject) VALUES
        (1, 1, 100, 1, 'x@y', 'alpha'), (2, 1, 200, 0, 'x@y', 'beta'), (3, 1, 300, 1, 'z@y', 'alpha'),
        (4, 2, 400, 1, 'x@y', 'gamma'), (5, 1, 500, 1, 'x@y', 'alphabet');
      INSERT INTO message_folders (message_id, folder_id, uid) VALUES (1, 1, 1), (2, 1, 2), (3, 2, 3), (4, 3, 4), (5, 1, 5);
      INSERT INTO bodies (message_id, plain) VALUES (1, 'b'), (4, 'b');
      INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES
        (1, 'alpha', 'x@y', '', ''), (2, 'beta', 'x@y', '', ''), (3, 'alpha', 'z@y', '', ''),
        (4, 'gamma', 'x@y', '', ''), (5, 'alphabet', 'x@y', '', '');
    )sql");
  };
  // Version 0 gets no rows, so for it only the version and the schema are compared.
  for (std::int64_t version = 0; version < static_cast<std::int64_t>(schema::script_count); ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    // Each version gets its own file, so no upgrade sees another's leftovers.
    db::Connection conn = open_from_version(dir.file("v" + std::to_string(version) + ".db"), version,
                                            version > 0 ? fill : std::function<void(db::Connection&)>());
    EXPECT_EQ(store::schema_version(conn), static_cast<int>(schema::script_count));
    // Identical schema text means scripts run one after another produce exactly the definitions a
    // fresh file has, not just equivalent ones.
    EXPECT_EQ(schema_of(conn), fresh);
    if (version == 0) continue;
    std::vector<std::int64_t> unread;
    // Expected unread counts are 2 for a@x's Inbox (messages 1 and 5), 1 for its Archive (message
    // 3) and 1 for b@x's Inbox (message 4), all derived from rows inserted before the counting
    // existed.
    for (const Folder& f : db::list_folders(conn)) unread.push_back(f.unread);
    EXPECT_EQ(unread, (std::vector<std::int64_t>{2, 1, 1}));  // Inbox, Archive of a@x; Inbox of b@x
    // Account 1 gives {1, 4}: of messages 1, 2, 3 and 5 only message 1 has a body. Account 2 gives
    // {1, 1}, from message 4.
    EXPECT_EQ(db::body_counts(conn, 1), (db::BodyCounts{1, 4}));
    EXPECT_EQ(db::body_counts(conn, 2), (db::BodyCounts{1, 1}));
    std::vector<std::int64_t> unchecked;
    // All four of account 1's messages come back unchecked, newest first by date: 500, 300, 200,
    // 100.
    for (const db::Fetchable& f : db::missing_header_info(conn, 1, 10, 0)) unchecked.push_back(f.message_id);
    EXPECT_EQ(unchecked, (std::vector<std::int64_t>{5, 3, 2, 1}));
    // Messages 1, 2 and 5 are the Inbox rows of account 1 sent from x@y. The result is sorted
    // because its order is not part of the check.
    std::vector<std::int64_t> same = db::same_sender_in_folder(conn, 1);
    std::sort(same.begin(), same.end());
    EXPECT_EQ(same, (std::vector<std::int64_t>{1, 2, 5}));
    std::vector<std::int64_t> found;
    // The prefix alph matches alpha and alphabet but not beta or gamma, giving messages 5, 3 and 1
    // in descending date order.
    for (const MessageSummary& m : db::search(conn, "alph", {}, 0, 10)) found.push_back(m.id);
    EXPECT_EQ(found, (std::vector<std::int64_t>{5, 3, 1}));
  }
}

TEST(Migrations, ThreadKeysAreFilledFromReferencesThenReplyThenOwnId) {
  testing_support::TempDir dir;
  // Rows written at version 1 carry no thread key; the upgrade derives one for each row.
  db::Connection conn = open_from_version(dir.file("q.db"), 1, [](db::Connection& c) {
    c.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap')");
    c.exec(
        "INSERT INTO messages (id, account_id, message_id, in_reply_to, refs, date) VALUES "
        "(1, 1, '<m1>', '<r1>', '<a> <b>', 0),"
        "(2, 1, '<m2>', '<r2>', '', 0),"
        "(3, 1, '<m3>', NULL, NULL, 0),"
        "(4, 1, NULL, '', '', 0),"
        "(5, 1, '<m5>', NULL, '<only>', 0)");
  });
  // Message 1 takes the first of its references, <a>. Message 2 has empty references, so it takes
  // its reply target <r2>. Message 3 has neither, so it takes its own id. Message 4 has no id and
  // only empty strings, so it stays NULL. Message 5 takes <only>. An empty string counts as
  // absent.
  EXPECT_EQ(column(conn, "SELECT thread_key FROM messages ORDER BY id"),
            (std::vector<std::string>{"<a>", "<r2>", "<m3>", "NULL", "<only>"}));
}

TEST(Migrations, PlacementDatesAreCopiedFromTheirMessages) {
  testing_support::TempDir dir;
  // The two messages have different dates, so one constant copied into every placement would fail
  // the count of 2.
  db::Connection conn = open_from_version(dir.file("q.db"), 6, [](db::Connection& c) {
    c.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap')");
    c.exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox')");
    c.exec("INSERT INTO messages (id, account_id, date) VALUES (1, 1, 1700000000), (2, 1, 1600000000)");
    c.exec("INSERT INTO message_folders (message_id, folder_id, uid) VALUES (1, 1, 10), (2, 1, 11)");
  });
  EXPECT_EQ(query_int(conn,
                  "SELECT count(*) FROM message_folders mf JOIN messages m ON m.id = mf.message_id "
                  "WHERE mf.date = m.date"),
            2);
}

TEST(Migrations, SenderChecksAreForgottenByVersionsSixAndEight) {
  testing_support::TempDir dir;
  // Files at versions 5 and 7 each pass through a script that clears the stored check result, so
  // the auth value written earlier reads NULL afterwards.
  for (std::int64_t version : {5, 7}) {
    SCOPED_TRACE(version);
    db::Connection conn =
        open_from_version(dir.file("q" + std::to_string(version) + ".db"), version, [](db::Connection& c) {
          c.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap')");
          c.exec("INSERT INTO messages (id, account_id, date, auth) VALUES (1, 1, 0, 'id=mx;spf=pass')");
        });
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM messages WHERE auth IS NULL"), 1);
  }
}

TEST(Migrations, AMessageStoredTwiceUnderOneUidKeepsTheRowTheUserActedOn) {
  testing_support::TempDir dir;
  // Folder 1: UID 5 twice (the second copy pinned) and UID 6 three times (the
  // oldest with its body); folder 2: UID 5 once; local copies have no UID.
  db::Connection conn = open_from_version(dir.file("dup.db"), 10, [](db::Connection& c) {
    // Message 2 is the pinned copy of UID 5 in folder 1, and message 4 is the one of the three UID
    // 6 copies that has a body.
    c.exec(R"sql(
      INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap');
      INSERT INTO folders (id, account_id, path, name, role) VALUES
        (1, 1, 'INBOX', 'Inbox', 'inbox'), (2, 1, 'Archive', 'Archive', 'archive');
      INSERT INTO messages (id, account_id, date, pinned, categories) VALUES
        (1, 1, 100, 0, '[]'), (2, 1, 100, 1, '[]'), (3, 1, 200, 0, '[]'), (4, 1, 200, 0, '[]'),
        (5, 1, 200, 0, '[]'), (6, 1, 300, 0, '[]'), (7, 1, 400, 0, '[]'), (8, 1, 400, 0, '[]');
      INSERT INTO message_folders (message_id, folder_id, uid) VALUES
        (1, 1, 5), (2, 1, 5), (3, 1, 6), (4, 1, 6), (5, 1, 6), (6, 2, 5), (7, 1, NULL), (8, 1, NULL);
      INSERT INTO bodies (message_id, plain) VALUES (4, 'kept');
    )sql");
  });
  // Folder 1 keeps message 2 for UID 5 and message 4 for UID 6. Folder 2's lone UID 5 (message 6)
  // stays, because duplicates are judged within a folder. Both UID-less rows 7 and 8 stay, because
  // a NULL UID is never a duplicate.
  EXPECT_EQ(column(conn, "SELECT CAST(message_id AS TEXT) FROM message_folders ORDER BY message_id"),
            (std::vector<std::string>{"2", "4", "6", "7", "8"}));
  // The dropped placements' messages 1, 3 and 5 are deleted too, leaving 5 of 8.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM messages"), 5);
  // A unique rule on folder and UID now holds: message 7 cannot take UID 5 in folder 2, which
  // message 6 already holds.
  EXPECT_THROW(conn.exec("INSERT INTO message_folders (message_id, folder_id, uid) VALUES (7, 2, 5)"), db::SqlError);
}

TEST(Migrations, OutboxRowsKeepTheirIdsAndLaterRowsNeverTakeAnEarlierOne) {
  testing_support::TempDir dir;
  db::Connection conn = open_from_version(dir.file("outbox.db"), 14, [](db::Connection& c) {
    c.exec(R"sql(
      INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap');
      INSERT INTO outbox (id, account_id, raw, send_after, attempts, last_error, mail_from, recipients, to_list,
                          subject, sending)
        VALUES (3, 1, x'52', 100, 2, 'timeout', 'a@x', '["b@x"]', 'B', 'Hi', 2);
    )sql");
  });
  // Every column of the queued row, including id 3 and the blob shown as hex, survives the table
  // being made again.
  EXPECT_EQ(column(conn, "SELECT id || ' ' || hex(raw) || ' ' || send_after || ' ' || attempts || ' ' || last_error || "
                         "' ' || mail_from || ' ' || recipients || ' ' || to_list || ' ' || subject || ' ' || sending "
                         "FROM outbox"),
            (std::vector<std::string>{"3 52 100 2 timeout a@x [\"b@x\"] B Hi 2"}));
  // Emptying the table and then inserting checks that ids continue from the highest ever handed
  // out, as SQLite's AUTOINCREMENT counter does: the new row gets 4, not 1.
  conn.exec("DELETE FROM outbox");
  conn.exec("INSERT INTO outbox (account_id, raw) VALUES (1, x'00')");
  EXPECT_EQ(query_int(conn, "SELECT id FROM outbox"), 4);
}

// A file of the version before the cut mark: every row of every table is
// kept as it was, its messages read as whole, and a message stored after the
// upgrade keeps its mark.
TEST(Migrations, MessagesStoredBeforeTheCutMarkKeepEverythingAndReadAsWhole) {
  testing_support::TempDir dir;
  // The last version before messages gain header_cut.
  const std::int64_t before = 17;
  // Each table's rows over the columns it has at `before`, every value quoted.
  std::vector<std::pair<std::string, std::string>> tables;  // name, column list
  // Builds one string per row: the table name, then every column wrapped in quote(), so NULL, text
  // and blobs stay distinct. Because quote(NULL) is the text NULL, the concatenation never turns
  // null. `tables` is filled inside the fill callback, so rows reads only the columns that existed
  // at `before`, even on the upgraded file.
  auto rows = [&](db::Connection& c) {
    std::vector<std::string> out;
    for (const auto& [table, columns] : tables)
      for (const std::string& row : column(c, "SELECT '" + table + ": ' || " + columns + " FROM \"" + table +
                                                  "\" ORDER BY rowid"))
        out.push_back(row);
    return out;
  };
  std::vector<std::string> kept;
  db::Connection conn = open_from_version(dir.file("q.db"), before, [&](db::Connection& c) {
    c.exec(R"sql(
      INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap');
      INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');
      INSERT INTO messages (id, account_id, message_id, from_name, from_address, to_list, subject, date, size, unread,
                            to_addresses, auth, unsubscribe, categories)
        VALUES (1, 1, 'm1@x', 'Ann', 'ann@x', 'Me', 'Long…', 100, 300000, 1, 'me@x', 'id=mx;spf=pass', '', '["Red"]'),
               (2, 1, NULL, '', '', '', '', 200, 10, 0, '', NULL, '', '[]');
      INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (1, 1, 7, 100), (2, 1, 8, 200);
      INSERT INTO bodies (message_id, html, plain) VALUES (1, '<p>b</p>', 'b');
      INSERT INTO attachments (message_id, name, mime_type, size) VALUES (1, 'a.pdf', 'application/pdf', 9);
      INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (1, 'Long', 'Ann ann@x', 'Me', 'b');
    )sql");
    // Skips SQLite's internal tables, sqlite_sequence among them, and the fts5 shadow tables. The
    // pattern needs at least one character after search_index, so the virtual table itself is
    // kept.
    for (const std::string& table : column(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                              "'sqlite%' AND name NOT LIKE 'search_index_%' ORDER BY name")) {
      std::string columns;
      for (const std::string& name : column(c, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
        columns += (columns.empty() ? "" : " || ' ' || ") + std::string("quote(\"") + name + "\")";
      tables.emplace_back(table, columns);
    }
    kept = rows(c);
  });
  // Nine rows are inserted above, so a listing that came back empty or missed tables fails here
  // instead of passing the equality below.
  ASSERT_GT(kept.size(), 7u);
  EXPECT_EQ(rows(conn), kept);
  // Both old messages read 0. Message 1, whose subject ends in an ellipsis, is not marked as cut,
  // and its subject is returned unchanged.
  EXPECT_EQ(column(conn, "SELECT id || ' ' || header_cut FROM messages ORDER BY id"),
            (std::vector<std::string>{"1 0", "2 0"}));
  EXPECT_FALSE(db::message_detail(conn, 1).header_cut);
  EXPECT_EQ(db::message_detail(conn, 1).summary.subject, "Long…");

  // A message stored after the upgrade with header_cut set keeps the mark, while old message 2
  // still reads as whole.
  db::NewMessage cut;
  cut.account_id = 1;
  cut.folder_id = 1;
  cut.uid = 9;
  cut.header.subject = "Cut";
  cut.header.header_cut = true;
  const std::int64_t id = db::insert_message(conn, cut);
  EXPECT_TRUE(db::message_detail(conn, id).header_cut);
  EXPECT_FALSE(db::message_detail(conn, 2).header_cut);
}

// Queued operations and drafts are ended or named by their ids: each table,
// made again so that an id is never handed out twice, keeps its rows and
// their ids, and a row added after the newest one went gets an id of its own.
TEST(Migrations, QueuedOperationsAndDraftsKeepTheirIdsAndLaterOnesNeverTakeAnEarlierOne) {
  struct Case {
    std::string table;
    std::int64_t before;  // the version before the table was made again
    // The rows to insert at `before`, the expression that reads a row back, and a later insert
    // that names no id.
    std::string rows, read, insert;
    std::vector<std::string> kept;
    // The highest id inserted. After that row is deleted, the later insert must get exactly one
    // more.
    std::int64_t newest;
  };
  const std::vector<Case> cases = {
      {"pending_ops", 18,
       R"sql(INSERT INTO pending_ops (id, account_id, kind, payload, attempts, last_error, not_before)
               VALUES (2, 1, 'flag', '{"uid":3}', 1, 'timeout', 50), (5, 1, 'draft-upload', '{"draftId":4}', 0, NULL, 70))sql",
       "id || ' ' || account_id || ' ' || kind || ' ' || payload || ' ' || attempts || ' ' || ifnull(last_error, '-') || "
       "' ' || not_before",
       "INSERT INTO pending_ops (account_id, kind) VALUES (1, 'draft-upload')",
       {"2 1 flag {\"uid\":3} 1 timeout 50", "5 1 draft-upload {\"draftId\":4} 0 - 70"}, 5},
      {"drafts", 19,
       R"sql(INSERT INTO drafts (id, account_id, content, updated_at, message_id, replaces, taken_folder)
               VALUES (2, 1, '{}', 10, 'd2@x', NULL, NULL), (7, 1, '{"subject":"Hi"}', 20, 'd7@x', '{"uid":4}', 'taken-1'))sql",
       "id || ' ' || account_id || ' ' || content || ' ' || updated_at || ' ' || message_id || ' ' || "
       "ifnull(replaces, '-') || ' ' || ifnull(taken_folder, '-')",
       "INSERT INTO drafts (account_id, content, updated_at) VALUES (1, '{}', 30)",
       {"2 1 {} 10 d2@x - -", "7 1 {\"subject\":\"Hi\"} 20 d7@x {\"uid\":4} taken-1"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // A fresh directory for each case, so each file starts at its own case's version.
    testing_support::TempDir dir;
    db::Connection conn = open_from_version(dir.file(c.table + ".db"), c.before, [&](db::Connection& db) {
      db.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap'); " + c.rows);
    });
    EXPECT_EQ(column(conn, "SELECT " + c.read + " FROM " + c.table + " ORDER BY id"), c.kept);
    // The newest row goes, as a draft's upload does when its next one is
    // queued, or a draft when it is sent or discarded.
    conn.exec("DELETE FROM " + c.table + " WHERE id = " + std::to_string(c.newest));
    // Plain rowid choice would give max+1 of what remains, 3 in both cases. The kept counter must
    // give 6 and 8.
    conn.exec(c.insert);
    EXPECT_EQ(query_int(conn, "SELECT max(id) FROM " + c.table), c.newest + 1);
    // Removing the account still takes its rows with it.
    conn.exec("DELETE FROM accounts");
    // The rebuilt table still refers to accounts with a cascading delete.
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM " + c.table), 0);
  }
}

TEST(Migrations, LaterOrNegativeVersionsAreLeftAlone) {
  testing_support::TempDir dir;
  // One past the script count and -1 both lie outside the range of known versions.
  for (std::int64_t version : {static_cast<std::int64_t>(schema::script_count) + 1, std::int64_t{-1}}) {
    SCOPED_TRACE(version);
    const std::string path = dir.file("q" + std::to_string(version) + ".db");
    {
      db::Connection plain = open_plain(path);
      // A marker table, so any script that ran would show in the schema.
      plain.exec("CREATE TABLE later (x)");
      plain.exec("PRAGMA user_version = " + std::to_string(version));
    }
    db::Connection conn = store::open(path, test_key);
    // The version reads back unchanged, neither reset nor moved forward.
    EXPECT_EQ(store::schema_version(conn), version);
    // Only the marker exists, so no script touched the file.
    EXPECT_EQ(column(conn, "SELECT name FROM sqlite_master"), (std::vector<std::string>{"later"}));
  }
}

TEST(Migrations, FailedScriptRollsBackAndTheNextOpeningResumes) {
  testing_support::TempDir dir;
  const std::string path = dir.file("q.db");
  {
    db::Connection plain = open_plain(path);
    // Version 3 leaves the file just before script 4; pop3_seen exists at this point.
    migrate_plain_to(plain, 3);
    // Script 4 creates this table; finding it already there makes it fail.
    plain.exec("CREATE TABLE drafts (x)");
  }
  try {
    store::open(path, test_key);
    // Reaching this line means the open succeeded, which this test treats as failure.
    FAIL() << "the migration should have failed";
  } catch (const db::SqlError& e) {
    // The message is SQLite's own for CREATE TABLE on a name that already exists.
    EXPECT_EQ(e.message(), "table drafts already exists");
  }
  {
    // Opened directly rather than through store::open, so no migration runs while the file's state
    // is inspected. The key is set before any read.
    db::Connection raw = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    raw.exec("PRAGMA key = " + store::key_literal(test_key));
    // Still 3: script 4's partial work and any version change were rolled back together.
    EXPECT_EQ(store::schema_version(raw), 3);
    EXPECT_EQ(query_int(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'pop3_seen'"), 1);
    // The failed migration leaves no transaction open on the file.
    EXPECT_FALSE(raw.in_transaction());
    // Removing the clash lets the next open run script 4 onward.
    raw.exec("DROP TABLE drafts");
  }
  db::Connection conn = store::open(path, test_key);
  EXPECT_EQ(store::schema_version(conn), static_cast<int>(schema::script_count));
  // A later script removes pop3_seen, so its absence shows the resumed run reached the last
  // script.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'pop3_seen'"), 0);
}

// Drafts stored before each kept its taken-up files' folder as a value name
// it in their attachments' paths; the folder is read from the paths' shape,
// under whatever spelling of the data folder they were written.
TEST(Migrations, TakenBackDraftsKeepTheFolderTheirAttachmentsLieIn) {
  testing_support::TempDir dir;
  const std::string hex = "0123456789abcdef";
  // At version 15 drafts have no taken_folder; the upgrade fills it from each draft's content.
  db::Connection conn = open_from_version(dir.file("q.db"), 15, [&](db::Connection& c) {
    c.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap')");
    db::Statement insert = c.prepare("INSERT INTO drafts (id, account_id, content, updated_at) VALUES (?1, 1, ?2, 0)");
    // Drafts 1 and 2 yield their folders despite a doubled slash, a different data folder, a
    // picked file listed first and an escaped quote. Draft 3's folder name has neither accepted
    // form, draft 4's attachments is not an array, draft 5 is not JSON, and draft 6 lists nothing.
    // Draft 7 gives 3.
    const std::vector<std::pair<int, std::string>> drafts = {
        {1, R"({"attachments":["/home/u/.local//share/org.quillmere.app/returned-attachments/sent-)" + hex +
                R"(/0/report.pdf"]})"},
        {2, R"({"to":"x@y","attachments":["/home/u/picked.txt","/data/link/returned-attachments/draft-)" + hex +
                R"(/1/a \"b\".txt"]})"},
        {3, R"({"attachments":["/home/u/returned-attachments/notes/0/x.txt"]})"},
        {4, R"({"attachments":"/x/returned-attachments/sent-)" + hex + R"(/0/x"})"},
        {5, "not JSON"},
        {6, R"({"attachments":[]})"},
        // Taken back before each taking-up had a folder of its own: under the
        // outbox id of the message.
        {7, R"({"attachments":["/home/u/.local/share/org.quillmere.app/returned-attachments/3/0/report.pdf"]})"},
    };
    // The statement is reset before each binding, so one prepared insert serves all seven rows.
    for (const auto& [id, content] : drafts) {
      insert.reset();
      insert.bind_all(id, content).run();
    }
  });
  EXPECT_EQ(column(conn, "SELECT coalesce(taken_folder, 'NULL') FROM drafts ORDER BY id"),
            (std::vector<std::string>{"sent-" + hex, "draft-" + hex, "NULL", "NULL", "NULL", "NULL", "3"}));
}

// The store's reading of the folder an attachment path lies in (migration
// 17, for drafts version 16 left without one) is the program's own
// (drafts::taken_folder_of), path for path.
TEST(Migrations, TheFolderOfAStoredDraftIsReadAsTheProgramReadsIt) {
  testing_support::TempDir dir;
  const std::string hex = "0123456789abcdef";
  const std::string data = "/home/u/.local/share/org.quillmere.app/returned-attachments/";
  // Paths just within and just beyond the longest the system opens.
  const std::string tail = "/returned-attachments/3/0/f";
  // The tail is 27 bytes, so longest is 1 + 4067 + 27 = 4095 bytes and is accepted. With one more
  // byte in front, at 4096, the case below is refused.
  const std::string longest = "/" + std::string(4095 - 1 - tail.size(), 'a') + tail;
  struct Case {
    std::string path;
    std::optional<std::string> folder;
  };
  // Accepted paths have, directly under a returned-attachments component, a decimal number or
  // sent-/draft- with exactly 16 lowercase hex digits, then one decimal component, then a single
  // non-empty final name. The final name may be "." or hold non-ASCII bytes or a newline. A
  // 20-digit number is kept as text. With two returned-attachments components, the folder after
  // the second is taken. Each refused case breaks one of these rules or contains a NUL byte.
  const std::vector<Case> cases = {
      {data + "3/0/report.pdf", "3"},
      {data + "12345678901234567890/0/x", "12345678901234567890"},
      {data + "sent-" + hex + "/1/a b.txt", "sent-" + hex},
      {"/data/link/returned-attachments/draft-" + hex + "/12/\u00e9 \u00fc.pdf", "draft-" + hex},
      {"returned-attachments/4/0/f", "4"},
      {"/returned-attachments/returned-attachments/12/0/f", "12"},
      {"/\u00fc/returned-attachments/3/0/\u00fc", "3"},
      {data + "3/0/.", "3"},
      {data + "3/0/line\nend", "3"},
      {longest, "3"},
      {"a" + longest, std::nullopt},
      {data + "3/0/a" + std::string(1, '\0') + "b", std::nullopt},
      {"/home/u/returned-attachments/notes/0/x.txt", std::nullopt},
      {data + "3/0/sub/f", std::nullopt},
      {data + "3/x/f", std::nullopt},
      {data + "3/0/", std::nullopt},
      {data + "3//f", std::nullopt},
      {data + "/0/f", std::nullopt},
      {data + "-3/0/f", std::nullopt},
      {"/x/Returned-attachments/3/0/f", std::nullopt},
      {"/x/xreturned-attachments/3/0/f", std::nullopt},
      {data + "sent-0123456789ABCDEF/0/f", std::nullopt},
      {data + "sent-" + hex.substr(1) + "/0/f", std::nullopt},
      {data + "sent-" + hex + "0/0/f", std::nullopt},
      {data + "draft-/0/f", std::nullopt},
      {data + "taken-" + hex + "/0/f", std::nullopt},
      {"3/0/f", std::nullopt},
      {"/3/0/f", std::nullopt},
      {"", std::nullopt},
  };
  // Each path alone, and lists whose first path that names a folder wins.
  std::vector<std::string> contents;
  // Each case becomes one draft's content, inserted in order, so stored[i] lines up with cases[i]
  // when rows are read by id.
  for (const Case& c : cases) contents.push_back(nlohmann::json{{"attachments", {c.path}}}.dump());
  // The first path names no folder and the second names 7, so 7 wins over the sent- folder after
  // it.
  contents.push_back(
      nlohmann::json{{"attachments", {"/home/u/plan.txt", data + "7/0/a", data + "sent-" + hex + "/0/b"}}}.dump());
  // The refused path 3//f comes first, so the draft- folder after it is taken.
  contents.push_back(
      nlohmann::json{{"to", "x@y"}, {"attachments", {data + "3//f", data + "draft-" + hex + "/0/b"}}}.dump());
  db::Connection conn = open_from_version(dir.file("q.db"), 16, [&](db::Connection& c) {
    c.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap')");
    db::Statement insert = c.prepare("INSERT INTO drafts (account_id, content, updated_at) VALUES (1, ?1, 0)");
    for (const std::string& content : contents) {
      insert.reset();
      insert.bind_all(content).run();
    }
    // A folder version 16 named stays as it is.
    c.exec("INSERT INTO drafts (account_id, content, updated_at, taken_folder) VALUES (1, '" +
           nlohmann::json{{"attachments", {data + "5/0/x"}}}.dump() + "', 0, 'sent-" + hex + "')");
  });
  const std::vector<std::string> stored = column(conn, "SELECT coalesce(taken_folder, 'NULL') FROM drafts ORDER BY id");
  // One row per content plus the row that was already named.
  ASSERT_EQ(stored.size(), contents.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path.substr(0, 120));
    // The program's reading and the migration's stored result must agree on every single path.
    EXPECT_EQ(drafts::taken_folder_of(cases[i].path), cases[i].folder);
    EXPECT_EQ(stored[i], cases[i].folder.value_or("NULL"));
  }
  for (std::size_t i = cases.size(); i < contents.size(); ++i)
    EXPECT_EQ(stored[i], drafts::taken_folder_named(contents[i]).value_or("NULL")) << contents[i];
  EXPECT_EQ(stored[contents.size() - 2], "7");
  EXPECT_EQ(stored[contents.size() - 1], "draft-" + hex);
  EXPECT_EQ(stored.back(), "sent-" + hex);
}

TEST(Migrations, DeletingAnAccountRemovesEverythingThatBelongsToIt) {
  testing_support::TempDir dir;
  db::Connection conn = store::open(dir.file("q.db"), test_key);
  // One row for each account in every owned table; signature 1 is shared by both accounts'
  // defaults.
  conn.exec(R"sql(
    INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap'), (2, 'b@x', 'imap');
    INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox'), (2, 2, 'INBOX', 'Inbox');
    INSERT INTO messages (id, account_id, date) VALUES (1, 1, 0), (2, 2, 0);
    INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (1, 1, 1, 0), (2, 2, 1, 0);
    INSERT INTO bodies (message_id, html, plain) VALUES (1, '', ''), (2, '', '');
    INSERT INTO attachments (message_id, name) VALUES (1, 'a.pdf'), (2, 'b.pdf');
    INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (1, 's', '', '', ''), (2, 's', '', '', '');
    INSERT INTO drafts (account_id, content, updated_at) VALUES (1, '{}', 0), (2, '{}', 0);
    INSERT INTO outbox (account_id, raw) VALUES (1, x'00'), (2, x'00');
    INSERT INTO pending_ops (account_id, kind) VALUES (1, 'move'), (2, 'move');
    INSERT INTO signatures (id, name) VALUES (1, 'sig');
    INSERT INTO signature_defaults (account_id, new_id) VALUES (1, 1), (2, 1);
  )sql");
  conn.exec("DELETE FROM accounts WHERE id = 1");
  for (const char* table : {"folders", "messages", "message_folders", "bodies", "attachments", "search_index",
                            "drafts", "outbox", "pending_ops", "signature_defaults"}) {
    SCOPED_TRACE(table);
    // Exactly account 2's row remains in each table, search_index included, so deleting an account
    // reaches every table that holds its data.
    EXPECT_EQ(query_int(conn, std::string("SELECT count(*) FROM ") + table), 1);
  }
  // A deleted signature leaves the defaults without it.
  conn.exec("DELETE FROM signatures WHERE id = 1");
  // Deleting the signature sets new_id to NULL on the remaining default row instead of deleting
  // that row.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM signature_defaults WHERE new_id IS NULL"), 1);
}

}  // namespace
