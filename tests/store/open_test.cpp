/*
 * Checks the encrypted store's opening path: key validation through `key_literal`, creation of a
 * new encrypted file, file modes, refusal of wrong keys and non-databases, in-place conversion of
 * plain SQLite files (including rows still only in a write-ahead log), and header detection by
 * `is_plain`. Many tests snapshot the file's bytes with `read_file` before a failing call and
 * compare afterwards, so a refusal is shown to leave the disk untouched.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "schema/scripts.hpp"
#include "store/store.hpp"
#include "support/failure_of.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::open_plain;
using testing_support::query_int;
using testing_support::read_file;
using testing_support::test_key;
using testing_support::write_file;

using testing_support::failure_of;

namespace {

// The 16-byte header of an unencrypted SQLite database; the length argument keeps the trailing
// NUL, which constructing from the bare literal would drop.
const std::string plain_signature("SQLite format 3\0", 16);
const std::string malformed_key_text = "Invalid parameter name: the database key must be 64 hex digits";

std::string pragma_text(db::Connection& conn, const std::string& pragma) {
  db::Statement s = conn.prepare("PRAGMA " + pragma);
  s.expect_row();
  return s.is_null(0) ? "" : s.text(0);
}

std::int64_t pragma_int(db::Connection& conn, const std::string& pragma) {
  db::Statement s = conn.prepare("PRAGMA " + pragma);
  s.expect_row();
  return s.int64(0);
}

TEST(KeyLiteral, AcceptsOnlySixtyFourHexDigits) {
  struct Case {
    const char* name;
    std::string key;
    bool ok;
  };
  // Rejected cases vary length and content separately: "non-ASCII" swaps two digits for one
  // two-byte character, so the byte count stays 64 and only the content is wrong.
  const std::vector<Case> cases = {
      {"lower case", test_key, true},
      {"upper case", "2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99", true},
      {"63 digits", test_key.substr(1), false},
      {"65 digits", test_key + "0", false},
      {"a g", "g" + test_key.substr(1), false},
      {"a blank", " " + test_key.substr(1), false},
      {"a quote", "'" + test_key.substr(1), false},
      {"non-ASCII", "\xc3\xa9" + test_key.substr(2), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ok) {
      EXPECT_EQ(store::key_literal(c.key), "\"x'" + c.key + "'\"");
    } else {
      EXPECT_EQ(failure_of([&] { store::key_literal(c.key); }), malformed_key_text);
    }
  }
}

TEST(StoreOpen, MalformedKeyIsRefusedBeforeAnythingIsWritten) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  // One key too short, one too long, one with a non-hex digit; the file must still not exist after
  // each, so validation happens before anything is created.
  for (const std::string& key : {test_key.substr(1), test_key + "a", "z" + test_key.substr(1)}) {
    EXPECT_EQ(failure_of([&] { store::open(path, key); }), malformed_key_text);
    EXPECT_FALSE(fs::exists(path));
  }
  // Nor is a plain file converted with a key that cannot be used.
  { db::Connection plain = open_plain(path); plain.exec("CREATE TABLE t(x)"); }
  // Snapshot of the plain file, so the refusal below is shown to leave its bytes and no
  // ".encrypting" file behind.
  const std::string before = read_file(path);
  EXPECT_EQ(failure_of([&] { store::open(path, "short"); }), malformed_key_text);
  EXPECT_EQ(read_file(path), before);
  EXPECT_FALSE(fs::exists(path + ".encrypting"));
}

TEST(StoreOpen, MissingFileIsCreatedEncryptedAtTheCurrentVersion) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  {
    db::Connection conn = store::open(path, test_key);
    // Equal to `script_count` means a fresh file ran every migration script.
    EXPECT_EQ(store::schema_version(conn), static_cast<int>(schema::script_count));
    EXPECT_EQ(pragma_text(conn, "journal_mode"), "wal");
    EXPECT_EQ(pragma_int(conn, "foreign_keys"), 1);
    EXPECT_EQ(pragma_int(conn, "temp_store"), 2);  // memory
    EXPECT_FALSE(pragma_text(conn, "cipher_version").empty());
    // A distinctive value, so the raw-byte scan below can show that neither row data nor schema
    // text is stored in the clear.
    conn.exec("INSERT INTO settings (key, value) VALUES ('theme', 'a-secret-looking-value')");
  }
  const std::string bytes = read_file(path);
  // ASSERT stops the test before comparing a header the file is too short to have.
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_NE(bytes.substr(0, 16), plain_signature);
  EXPECT_EQ(bytes.find("a-secret-looking-value"), std::string::npos);
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
  EXPECT_FALSE(store::is_plain(path));

  // Opens again with the same key, upper-cased.
  std::string upper = test_key;
  // An upper-cased copy of the key; reading the earlier row with it shows that the hex digits'
  // case does not change the key.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  db::Connection again = store::open(path, upper);
  EXPECT_EQ(query_int(again, "SELECT count(*) FROM settings"), 1);
}

// `perms::mask` keeps only the permission bits, so the comparisons below ignore other mode bits.
fs::perms mode_of(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

// The database and its log files are the owner's alone, whatever the
// file-creation mask; a store an earlier version left readable by others is
// narrowed when it is opened.
TEST(StoreOpen, TheDatabaseAndItsLogFilesAreTheOwnersAlone) {
  testing_support::TempDir dir;
  // With the mask at zero, the 0600 seen below comes from the modes the store asks for, not from
  // the process mask; the old mask is restored at the end.
  const mode_t mask = ::umask(0);
  const std::string path = dir.file("quillmere.db");
  {
    db::Connection conn = store::open(path, test_key);
    conn.exec("INSERT INTO settings (key, value) VALUES ('theme', 'dark')");
    // The connection is still open and has written in WAL mode, so all three files exist here.
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
      SCOPED_TRACE(file);
      ASSERT_TRUE(fs::exists(file));
      EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  const std::string older = dir.file("older.db");
  { db::Connection conn = store::open(older, test_key); }
  // An empty log is created and both files are widened to group- and other-readable; reopening
  // must narrow them and also give the new -shm owner-only access.
  write_file(older + "-wal", "");
  for (const std::string& file : {older, older + "-wal"})
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  {
    db::Connection conn = store::open(older, test_key);
    for (const std::string& file : {older, older + "-wal", older + "-shm"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  ::umask(mask);
}

TEST(StoreOpen, WrongKeyFailsAndLeavesTheFileAsItWas) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  { db::Connection conn = store::open(path, test_key); }
  const std::string before = read_file(path);
  std::string wrong = test_key;
  // Flipping the first digit between '0' and '1' keeps the wrong key well-formed, so it passes
  // validation and fails only when the file is read.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_EQ(failure_of([&] { store::open(path, wrong); }), "file is not a database");
  EXPECT_EQ(read_file(path), before);
}

TEST(StoreOpen, FileThatIsNoDatabaseFails) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  // Bytes that carry no plain header and cannot be decrypted with the key, so opening reports
  // SQLite's "file is not a database".
  write_file(path, std::string(8192, 'x'));
  EXPECT_EQ(failure_of([&] { store::open(path, test_key); }), "file is not a database");
}

// A plain database whose last committed rows are still only in its
// write-ahead log, as a crashed older program leaves it.
void make_plain_wal_fixture(const std::string& path, int rows) {
  // Writes into a separate source file whose connection stays open until the function returns,
  // after both copies are made.
  const std::string source = path + ".source";
  db::Connection writer = open_plain(source);
  writer.exec("PRAGMA journal_mode = WAL");
  // With automatic checkpoints off, every committed row stays in the -wal file and none reaches
  // the main file.
  writer.exec("PRAGMA wal_autocheckpoint = 0");
  testing_support::migrate_plain_to(writer, 5);
  writer.exec("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@example.com', 'imap')");
  for (int i = 0; i < rows; ++i)
    writer.exec("INSERT INTO settings (key, value) VALUES ('k" + std::to_string(i) + "', 'v')");
  // Copy while the writer still holds the log open (nothing checkpointed).
  fs::copy_file(source, path);
  // Copying both files mid-session yields a main file without the new rows and a log that holds
  // them.
  fs::copy_file(source + "-wal", path + "-wal");
}

TEST(StoreOpen, PlainDatabaseIsConvertedInPlaceWithTheRowsOfItsLog) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  make_plain_wal_fixture(path, 50);
  ASSERT_TRUE(store::is_plain(path));
  // A non-empty log confirms the rows exist only there, so the counts below prove the conversion
  // read the log.
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);

  store::encrypt_plain_file(path, test_key);
  EXPECT_FALSE(fs::exists(path + ".encrypting"));
  EXPECT_FALSE(fs::exists(path + "-wal"));
  EXPECT_FALSE(fs::exists(path + "-shm"));
  EXPECT_FALSE(store::is_plain(path));

  db::Connection conn = store::open(path, test_key);
  EXPECT_EQ(store::schema_version(conn), static_cast<int>(schema::script_count));
  // All 50 rows come from the log, since none reached the main file before the copy.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM settings"), 50);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM accounts WHERE address = 'a@example.com'"), 1);
  EXPECT_NE(read_file(path).substr(0, 16), plain_signature);
}

TEST(StoreOpen, ConversionKeepsTheVersionItFound) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  {
    db::Connection plain = open_plain(path);
    testing_support::migrate_plain_to(plain, 5);
  }
  store::encrypt_plain_file(path, test_key);
  // Read the copy without migrating it.
  db::Connection raw = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  raw.exec("PRAGMA key = " + store::key_literal(test_key));
  EXPECT_EQ(store::schema_version(raw), 5);
}

TEST(StoreOpen, LeftOverTemporaryFileIsReplaced) {
  testing_support::TempDir dir;
  const std::string path = dir.file("quillmere.db");
  make_plain_wal_fixture(path, 3);
  // A stale temporary left by an interrupted conversion; opening the plain fixture must convert it
  // anyway and remove the stale file.
  write_file(path + ".encrypting", "garbage from an interrupted conversion");
  db::Connection conn = store::open(path, test_key);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM settings"), 3);
  EXPECT_FALSE(fs::exists(path + ".encrypting"));
}

TEST(StoreOpen, ConversionTakesPathBytesThatAreNotUtf8) {
  testing_support::TempDir dir;
  // 0xFF and 0xFE are never valid UTF-8, so a path re-encoded anywhere during conversion would
  // name a different directory.
  const fs::path folder = dir.path() / std::string("data-\xff\xfe");
  fs::create_directory(folder);
  const std::string path = (folder / "quillmere.db").string();
  make_plain_wal_fixture(path, 2);
  db::Connection conn = store::open(path, test_key);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM settings"), 2);
  EXPECT_FALSE(fs::exists(path + ".encrypting"));
  // Nothing was written under another name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // `rfind(prefix, 0) == 0` is a prefix test: every entry, including the fixture's ".source"
  // files, must start with the database name.
  for (const std::string& name : names) EXPECT_EQ(name.rfind("quillmere.db", 0), 0u) << name;
}

TEST(IsPlain, OnlyTheFullSignatureCounts) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool plain;
  };
  // Only a file whose first 16 bytes equal the full signature, NUL included, counts as plain; 15
  // bytes, or the text followed by another byte, do not.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"15 bytes", plain_signature.substr(0, 15), false},
      {"exactly the signature", plain_signature, true},
      {"signature then more", plain_signature + "rest", true},
      {"no NUL after the text", std::string("SQLite format 3") + "X", false},
      {"random", std::string(64, '\x17'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("f-") + c.name);
    write_file(path, c.bytes);
    EXPECT_EQ(store::is_plain(path), c.plain);
  }
  // A missing path and a directory both answer false instead of throwing.
  EXPECT_FALSE(store::is_plain(dir.file("missing")));
  EXPECT_FALSE(store::is_plain(dir.path().string()));  // a directory
}

}  // namespace
