/*
 * Tests the database layer: typed column reads and parameter binding on prepared statements, the
 * connection's statement cache, savepoints and transactions that undo their writes when left by an
 * exception, and the shared lock that passes one connection between holders and closes it. The
 * Sqlite fixture opens a fresh store file in a temporary directory for each test. The Lock tests
 * wrap such a connection in a db::Shared of their own. Expected failures are compared as whole
 * message texts through failure_of, so rewording a message in the database layer means updating it
 * here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "db/connection.hpp"
#include "db/lock.hpp"
#include "store/store.hpp"
#include "support/failure_of.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"

using testing_support::failure_of;

namespace {

class Sqlite : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  // Members initialize in declaration order, so the temporary directory exists before the store
  // file inside it is opened.
  db::Connection conn = store::open(dir.file("q.db"), testing_support::test_key);

  std::int64_t count(const std::string& table) {
    // count(*) always yields exactly one row, so expect_row cannot fail here for an existing
    // table.
    db::Statement s = conn.prepare("SELECT count(*) FROM " + table);
    s.expect_row();
    return s.int64(0);
  }
};

TEST_F(Sqlite, TypedReadsRefuseNullAndOtherTypes) {
  // Eight columns, indices 0 to 7. Index 8 is read below to probe past the end.
  db::Statement s = conn.prepare("SELECT NULL, 'text', 7, 2.5, x'0102', -1, 4294967296, 4294967295");
  ASSERT_TRUE(s.step());
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string failure;
  };
  // Each refusal names the column, its value and both types. uint32 accepts only 0 through 2^32-1,
  // so -1 and 4294967296 fail while 4294967295 at column 7 is read below.
  const std::vector<Case> refused = {
      {"NULL as integer", [&] { s.int64(0); }, "Invalid column type: column 0 (NULL) holds NULL, not an integer"},
      {"NULL as text", [&] { s.text(0); }, "Invalid column type: column 0 (NULL) holds NULL, not text"},
      {"text as integer", [&] { s.int64(1); }, "Invalid column type: column 1 ('text') holds text, not an integer"},
      {"integer as text", [&] { s.text(2); }, "Invalid column type: column 2 (7) holds an integer, not text"},
      {"real as integer", [&] { s.int64(3); }, "Invalid column type: column 3 (2.5) holds a real number, not an integer"},
      {"negative as UID", [&] { s.uint32(5); }, "Integer -1 out of range at column 5"},
      {"2^32 as UID", [&] { s.uint32(6); }, "Integer 4294967296 out of range at column 6"},
      {"past the last column", [&] { s.int64(8); }, "Invalid column type: column 8 (?) holds no value, not an integer"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.read), c.failure);
  }
  // The opt_ readers turn NULL into nullopt where the plain readers throw.
  EXPECT_EQ(s.opt_int64(0), std::nullopt);
  EXPECT_EQ(s.opt_text(0), std::nullopt);
  EXPECT_EQ(s.opt_text(1), "text");
  EXPECT_EQ(s.int64(2), 7);
  // Widening is allowed: the integer 7 reads as a real. The reverse, a real read as an integer, is
  // refused above.
  EXPECT_DOUBLE_EQ(s.real(2), 7.0);
  EXPECT_EQ(s.blob(4), (std::vector<unsigned char>{1, 2}));
  EXPECT_EQ(s.uint32(7), 4294967295u);
}

TEST_F(Sqlite, BindingKeepsValuesAsTheyAre) {
  conn.exec("CREATE TABLE t (v)");
  db::Statement insert = conn.prepare("INSERT INTO t (v) VALUES (?1)");
  insert.bind(1, std::string_view()).run();  // empty text, not NULL
  // Each run is followed by a reset so the same statement can be bound and run again.
  insert.reset();
  insert.bind(1, std::string("a\0b", 3)).run();  // embedded NUL kept
  insert.reset();
  insert.bind(1, std::optional<std::int64_t>()).run();
  insert.reset();
  insert.bind(1, std::numeric_limits<std::int64_t>::min()).run();
  insert.reset();
  // The maximum uint64 exceeds the int64 range, so it is refused when bound, before any run.
  EXPECT_EQ(failure_of([&] { insert.bind(1, std::numeric_limits<std::uint64_t>::max()); }),
            "Integer out of range for parameter 1");

  // typeof and the byte length of the value cast to a blob show the stored type and size, which a
  // text read alone would hide.
  db::Statement read = conn.prepare("SELECT v, typeof(v), length(CAST(v AS BLOB)) FROM t ORDER BY rowid");
  ASSERT_TRUE(read.step());
  // An empty string_view is stored as text of length zero, not as NULL.
  EXPECT_EQ(read.text(1), "text");
  EXPECT_EQ(read.text(0), "");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.text(0), std::string("a\0b", 3));
  ASSERT_TRUE(read.step());
  // An empty optional binds NULL.
  EXPECT_EQ(read.text(1), "null");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.int64(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(read.step());
}

TEST_F(Sqlite, SingleRowReadOfAMissingRowFails) {
  db::Statement s = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  // The settings table comes from the schema that store::open sets up. Its key column is bound to
  // a key that no row has.
  s.bind(1, "nothing");
  EXPECT_EQ(failure_of([&] { s.expect_row(); }), "Query returned no rows");
}

TEST_F(Sqlite, CachedStatementsAreResetAndReusedAndCanNest) {
  conn.exec("CREATE TABLE t (v INTEGER)");
  for (int i = 0; i < 40; ++i) {
    // More distinct statements than the cache holds, each used repeatedly.
    db::Statement insert = conn.cached("INSERT INTO t (v) VALUES (?1) -- " + std::to_string(i % 20));
    insert.bind(1, i).run();
  }
  EXPECT_EQ(count("t"), 40);

  // The same statement used while an earlier use is still open gets its own.
  db::Statement outer = conn.cached("SELECT v FROM t WHERE v < ?1 ORDER BY v");
  outer.bind(1, 3);
  int rows = 0;
  while (outer.step()) {
    // Same SQL as outer while outer is still stepping. Three outer rows (v = 0, 1, 2) times two
    // inner rows (v = 0, 1) gives 6.
    db::Statement inner = conn.cached("SELECT v FROM t WHERE v < ?1 ORDER BY v");
    inner.bind(1, 2);
    while (inner.step()) ++rows;
  }
  EXPECT_EQ(rows, 3 * 2);

  // A statement handed back mid-iteration comes out reset, without bindings.
  {
    // Destroyed after one step with its result unfinished, then handed back to the cache.
    db::Statement s = conn.cached("SELECT count(*) FROM t WHERE v >= ?1");
    s.bind(1, 39);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.int64(0), 1);
  }
  db::Statement again = conn.cached("SELECT count(*) FROM t WHERE v >= ?1");
  ASSERT_TRUE(again.step());
  // The unbound parameter is NULL, and v >= NULL is never true, so the count is 0 rather than 1.
  EXPECT_EQ(again.int64(0), 0);  // NULL parameter matches nothing
}

TEST_F(Sqlite, SavepointsNestAndRollBackWhenLeftByAnException) {
  conn.exec("CREATE TABLE t (v INTEGER)");
  {
    db::Transaction outer(conn);
    conn.exec("INSERT INTO t VALUES (1)");
    try {
      // The failing exec throws before release, so this savepoint's destructor rolls back value 2.
      // The outer transaction carries on.
      db::Savepoint inner(conn);
      conn.exec("INSERT INTO t VALUES (2)");
      conn.exec("INSERT INTO no_such_table VALUES (3)");
      inner.release();
    } catch (const db::SqlError& e) {
      // The message is the one SQLite gives for the missing table.
      EXPECT_EQ(e.message(), "no such table: no_such_table");
    }
    {
      db::Savepoint kept(conn);
      conn.exec("INSERT INTO t VALUES (4)");
      kept.release();
    }
    outer.commit();
  }
  db::Statement s = conn.prepare("SELECT group_concat(v) FROM t");
  s.expect_row();
  EXPECT_EQ(s.text(0), "1,4");
  EXPECT_FALSE(conn.in_transaction());

  // A savepoint outside any transaction commits on release and undoes on failure.
  try {
    db::Savepoint alone(conn);
    conn.exec("INSERT INTO t VALUES (5)");
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  // Only 1 and 4 remain, because the uncommitted 5 was undone when the savepoint was destroyed by
  // the exception.
  EXPECT_EQ(count("t"), 2);
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Sqlite, TransactionLeftByAnExceptionRollsBack) {
  conn.exec("CREATE TABLE t (v INTEGER)");
  try {
    db::Transaction transaction(conn);
    conn.exec("INSERT INTO t VALUES (1)");
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count("t"), 0);
  EXPECT_FALSE(conn.in_transaction());
}

TEST(Lock, NextHolderStartsCleanAfterAHolderFailedInsideATransaction) {
  testing_support::TempDir dir;
  db::Shared shared(store::open(dir.file("q.db"), testing_support::test_key));
  try {
    db::Guard guard = db::lock(shared);
    // A raw BEGIN has no Transaction object to roll it back, so rolling it back falls to the lock
    // when this holder goes.
    guard->exec("BEGIN");
    guard->exec("INSERT INTO settings (key, value) VALUES ('theme', 'dark')");
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
  db::Guard guard = db::lock(shared);
  EXPECT_FALSE(guard->in_transaction());
  guard->exec("BEGIN");  // would fail inside a dangling transaction
  guard->exec("INSERT INTO settings (key, value) VALUES ('density', 'roomy')");
  guard->exec("COMMIT");
  db::Statement s = guard->prepare("SELECT group_concat(key) FROM settings");
  s.expect_row();
  // Only "density" is listed: the earlier holder's "theme" row was rolled back.
  EXPECT_EQ(s.text(0), "density");
}

TEST(Lock, CloseWaitsForTheHolderThenRefusesEveryLaterHolder) {
  testing_support::TempDir dir;
  const std::string path = dir.file("q.db");
  db::Shared shared(store::open(path, testing_support::test_key));
  std::thread closer;
  {
    db::Guard guard = db::lock(shared);
    // close runs on another thread while this guard is still held.
    closer = std::thread([&shared] { shared.close(); });
    // The holder finishes its write before the connection goes.
    guard->exec("INSERT INTO settings (key, value) VALUES ('theme', 'dark')");
  }
  // Joined only after the guard's block ends. Joining inside it would deadlock if close waits for
  // the holder.
  closer.join();
  EXPECT_EQ(failure_of([&] { db::lock(shared); }), "The database is closed.");
  // The last connection closed: the write-ahead log is folded into the file.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  // Opening the same path again after the shared connection closed shows the holder's write
  // reached the file.
  db::Connection reopened = store::open(path, testing_support::test_key);
  db::Statement s = reopened.prepare("SELECT value FROM settings WHERE key = 'theme'");
  s.expect_row();
  EXPECT_EQ(s.text(0), "dark");
}

}  // namespace
