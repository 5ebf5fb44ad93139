/*
 * Tests that the counts kept in qm_ tables by triggers agree with counts computed from the mail
 * tables. They cover unread messages per folder, messages and bodies per account, messages whose
 * authentication is still unchecked, and messages per authentication server. difference runs each
 * pair of kept and computed queries and reports the first pair that disagrees.
 * StayInStepWithEveryWrite applies a series of writes and calls it after each one. Other tests
 * check that the counts are rebuilt on open when incomplete, built in temporary memory for a file
 * of a later schema, and read by the round queries according to their query plans.
 */
#include "db/counters.hpp"

#include <gmock/gmock.h>

#include "db/bodies.hpp"
#include "db/settings.hpp"
#include "support/store_fixture.hpp"

namespace {

using store_test::StoreTest;

// The kept counts must equal what the plain statements count, after every
// kind of write any part of the program makes.
class Counters : public StoreTest {
 protected:
  // Members initialize in order, so the accounts exist before their folders are added.
  std::int64_t acc = add_account("a@x.org");
  std::int64_t acc2 = add_account("b@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t archive = add_folder(acc, "Archive", "archive");
  std::int64_t inbox2 = add_folder(acc2, "INBOX", "inbox");

  void build_all() {
    // Called twice, so a call on counts already built is also checked against the computed values.
    db::ensure_counts(conn);
    db::ensure_counts(conn);
  }

  // The counts' objects; the search term list beside them is kept on its own.
  std::int64_t kept_objects() {
    // sqlite_schema lists tables, triggers and indexes alike, so all three kinds are counted.
    return count("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'qm%' AND name <> 'qm_search_terms'");
  }

  // Kept and counted differ: a text naming the first difference, "" when none.
  std::string difference() {
    // Every query returns an id in column 0 and a value in column 1. In the server pair, an auth
    // text starting with id= (LIKE ignores case) yields the text up to the first ';'. For example,
    // "id=mx.s;dmarc=pass" has ';' at position 8, so substr(auth, 4, 4) gives "mx.s". Other texts
    // fall under ';'.
    const char* checks[][2] = {
        {"SELECT f.id, coalesce((SELECT n FROM qm_folder_unread WHERE folder_id = f.id), 0) FROM folders f",
         "SELECT f.id, (SELECT count(*) FROM messages m WHERE m.unread = 1 AND EXISTS (SELECT 1 FROM message_folders "
         "mf WHERE mf.message_id = m.id AND mf.folder_id = f.id)) FROM folders f"},
        {"SELECT a.id, coalesce((SELECT messages FROM qm_account_counts WHERE account_id = a.id), 0) FROM accounts a",
         "SELECT a.id, (SELECT count(*) FROM messages WHERE account_id = a.id) FROM accounts a"},
        {"SELECT a.id, coalesce((SELECT bodies FROM qm_account_counts WHERE account_id = a.id), 0) FROM accounts a",
         "SELECT a.id, (SELECT count(*) FROM bodies b JOIN messages m ON m.id = b.message_id WHERE m.account_id = "
         "a.id) FROM accounts a"},
        {"SELECT 0, (SELECT group_concat(message_id) FROM (SELECT message_id FROM qm_unchecked ORDER BY 1))",
         "SELECT 0, (SELECT group_concat(id) FROM (SELECT id FROM messages WHERE auth IS NULL ORDER BY 1))"},
        {"SELECT 0, (SELECT group_concat(account_id || '/' || server || '/' || n) FROM (SELECT * FROM qm_auth_servers"
         " WHERE n > 0 ORDER BY 1, 2))",
         "SELECT 0, (SELECT group_concat(a || '/' || s || '/' || n) FROM (SELECT account_id AS a, CASE WHEN auth LIKE "
         "'id=%' THEN substr(auth, 4, instr(auth || ';', ';') - 4) ELSE ';' END AS s, count(*) AS n FROM messages "
         "WHERE auth IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2))"},
    };
    for (auto& pair : checks) {
      std::string kept = rows(pair[0]), counted = rows(pair[1]);
      if (kept != counted) return std::string(pair[0]) + "\n kept    " + kept + "\n counted " + counted;
    }
    return "";
  }

  std::string rows(const char* sql) {
    db::Statement select = conn.prepare(sql);
    std::string out;
    while (select.step()) {
      // Read raw so that NULL prints as "null" and an integer prints as text, where the typed text
      // reader would refuse both.
      const unsigned char* value = sqlite3_column_text(select.raw(), 1);
      out += std::to_string(select.int64(0)) + "=" + (value ? reinterpret_cast<const char*>(value) : "null") + " ";
    }
    return out;
  }
};

TEST_F(Counters, StayInStepWithEveryWrite) {
  // a is unread and gets a body. b is read and has none yet.
  std::int64_t a = add_message(acc, inbox, {.uid = 1, .auth = "id=mx.s;dmarc=pass", .unread = true});
  std::int64_t b = add_message(acc, inbox, {.uid = 2, .auth = "dkim=pass", .unread = false});
  db::save_body(conn, a, {"text", "p", {}, std::nullopt});
  build_all();
  ASSERT_EQ(difference(), "");

  auto text = [](std::int64_t id) { return std::to_string(id); };
  std::int64_t c = 0;
  struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"insert unread", [&] { c = add_message(acc, archive, {.uid = 3, .auth = "ID=mx.t;x", .unread = true}); }},
      {"insert in a transaction, rolled back",
       [&] {
         // Destroyed without a commit, so the transaction rolls back, and whatever the triggers
         // changed inside it must roll back too.
         db::Transaction tx(conn);
         add_message(acc, inbox, {.uid = 9, .unread = true});
         db::save_body(conn, c, {"x", "x", {}, std::nullopt});
       }},
      {"body", [&] { db::save_body(conn, b, {"t", "p", {}, std::nullopt}); }},
      {"body again", [&] { db::save_body(conn, b, {"t2", "p", {}, std::nullopt}); }},
      {"mark read", [&] { conn.exec("UPDATE messages SET unread = 0 WHERE id = " + text(a)); }},
      {"mark unread", [&] { conn.exec("UPDATE messages SET unread = 1 WHERE id = " + text(b)); }},
      {"unread written again", [&] { conn.exec("UPDATE messages SET unread = 1"); }},
      {"move", [&] { db::move_local(conn, b, archive, std::nullopt); }},
      {"mark folder read", [&] { db::mark_folder_read(conn, archive); }},
      {"wake", [&] {
         conn.exec("UPDATE messages SET snoozed_until = 5 WHERE id = " + text(a));
         db::wake_snoozed(conn, 10);
       }},
      {"check reset by a migration", [&] { conn.exec("UPDATE messages SET auth = NULL WHERE id <> " + text(c)); }},
      {"check read again", [&] { conn.exec("UPDATE messages SET auth = 'id=mx.s;dmarc=pass' WHERE id = " + text(a)); }},
      {"delete uids", [&] { db::delete_uids(conn, inbox, std::vector<std::uint32_t>{1}); }},
      {"other account", [&] { add_message(acc2, inbox2, {.uid = 4, .auth = "id=mx.s", .unread = true}); }},
      {"folder pruned", [&] { db::keep_only_folders(conn, acc, std::vector<std::int64_t>{inbox}); }},
      {"account removed", [&] { conn.exec("DELETE FROM accounts WHERE id = " + text(acc2)); }},
  };
  for (const Step& step : steps) {
    try {
      step.change();
    } catch (const std::exception& e) {
      // FAIL ends the test, so later steps are not run after a throw.
      FAIL() << step.name << ": " << e.what();
    }
    EXPECT_EQ(difference(), "") << "after " << step.name;
  }
}

TEST_F(Counters, KeptInTheFileAndBuiltAgainWhenIncomplete) {
  std::int64_t a = add_message(acc, inbox, {.uid = 1, .auth = "id=mx.s", .unread = true});
  add_message(acc, archive, {.uid = 2, .unread = false});
  db::save_body(conn, a, {"t", "p", {}, std::nullopt});
  EXPECT_EQ(kept_objects(), 17);  // 4 tables, 12 triggers, the sender index
  // Counts that were not kept in step for a while, with a trigger missing:
  // the next opening builds everything again from the mail tables.
  conn.exec("DROP TRIGGER qm_count_body; UPDATE qm_folder_unread SET n = 7; DELETE FROM qm_unchecked");
  add_message(acc, inbox, {.uid = 3, .unread = true});
  // Reopening finds the missing trigger and rebuilds every count from the mail tables.
  conn = store::open(dir.file("quillmere.db"), store_test::kKey);
  EXPECT_EQ(kept_objects(), 17);
  EXPECT_EQ(difference(), "");
  // The account now has three messages and one body.
  EXPECT_EQ(db::body_counts(conn, acc), (db::BodyCounts{1, 3}));
  // Complete ones are left as they are.
  conn.exec("UPDATE qm_folder_unread SET n = 7");
  // With every object present, reopening does not rebuild, so the wrong value 7 survives.
  // Completeness is checked, not content.
  conn = store::open(dir.file("quillmere.db"), store_test::kKey);
  EXPECT_EQ(count("SELECT n FROM qm_folder_unread WHERE folder_id = " + std::to_string(inbox)), 7);
}

// A file of a later schema is left as it is: the counts are built in memory
// for the connection, and built again after a rollback removed them.
TEST(CountersOfALaterSchema, BuiltInMemory) {
  testing_support::TempDir dir;
  const std::string path = dir.file("later.db");
  {
    db::Connection plain = testing_support::open_plain(path);
    testing_support::migrate_plain_to(plain, store::schema_current);
    plain.exec(
        "INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x', 'imap');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox');"
        "INSERT INTO messages (id, account_id, date, unread) VALUES (1, 1, 0, 1);"
        "INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (1, 1, 1, 0);"
        "PRAGMA user_version = " + std::to_string(store::schema_current + 1));
  }
  db::Connection conn = store::open(path, store_test::kKey);
  {
    db::Transaction tx(conn);
    EXPECT_EQ(db::list_folders(conn)[0].unread, 1);  // built inside the transaction, then rolled back
  }
  // After the rollback, none of the temporary objects remain.
  EXPECT_EQ(testing_support::query_int(conn, "SELECT count(*) FROM sqlite_temp_schema WHERE name LIKE 'qm%'"), 0);
  conn.exec("INSERT INTO messages (id, account_id, date, unread) VALUES (2, 1, 0, 1);"
            "INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (2, 1, 2, 0);");
  // Built again at the next read, now counting both unread messages.
  EXPECT_EQ(db::list_folders(conn)[0].unread, 2);
  EXPECT_EQ(db::body_counts(conn, 1), (db::BodyCounts{0, 2}));
  conn.exec("UPDATE messages SET unread = 0 WHERE id = 1");
  EXPECT_EQ(db::list_folders(conn)[0].unread, 1);
  // Nothing of it reaches the database file.
  EXPECT_EQ(testing_support::query_int(conn, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'qm%'"), 0);
  // The file's version is left unchanged.
  EXPECT_EQ(store::schema_version(conn), store::schema_current + 1);
}

TEST_F(Counters, RoundChecksReadTheKeptCounts) {
  db::save_body(conn, add_message(acc, inbox, {}), {"t", "p", {}, std::nullopt});
  build_all();
  // plans_of gathers the query plans of the statements run inside the lambda.
  std::string p = plans_of([&] {
    db::body_counts(conn, acc);
    db::missing_header_info(conn, acc, 100, 0);
    db::learn_auth_server(conn, acc);
    db::missing_bodies(conn, acc, 100, 0, 0);
  });
  EXPECT_THAT(p, testing::HasSubstr("SCAN u"));  // the unread checks, not the account
  // No full scan of the messages table and no use of the messages_by_date index: the checks are
  // served from the kept counts.
  EXPECT_THAT(p, testing::Not(testing::HasSubstr("SCAN m")));
  EXPECT_THAT(p, testing::Not(testing::HasSubstr("messages_by_date")));
}

}  // namespace
