/*
 * Checks the start-up move from the former data directory and keyring service name to the current
 * ones. adopt_old_data runs against real folders in a temporary directory, and each test judges it
 * by the file names and bytes left on each side. adopt_old_secret runs against the system store in
 * the KeyringSession session. For failures that store cannot produce, it runs against a
 * MemorySecretStore whose failing_* sets make single steps throw. Each test builds its own
 * DataDirs or clears both service entries in SetUp, so no state carries over between tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/adopt.hpp"
#include "app/secrets.hpp"
#include "error/error.hpp"
#include "support/keyring_session.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::system_secret_store;
using testing_support::KeyringSession;
using testing_support::MemorySecretStore;
using testing_support::TempDir;

// Missing parent folders are created first, so a nested path such as current/raw/y needs one call.
// The stream is a temporary, so the bytes are flushed when the statement ends.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A missing directory gives an empty set instead of letting directory_iterator throw, so a test
// can assert that a folder is gone or was never made. Only the top level is listed.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Both directories sit side by side under one temporary root, and only the current path is passed
// to adopt_old_data. tmp is declared first so the two paths are built from an initialised root.
struct DataDirs {
  TempDir tmp;
  fs::path current = tmp.path() / "org.quillmere.app";
  fs::path former = tmp.path() / "org.hollowfen.app";
};

TEST(AdoptOldData, TheFormerDirectoryTakesThePlaceOfAnEmptyOne) {
  // Both cases must end the same way. The former directory replaces the current one, and its
  // database and -wal file take the current base name. Unrelated files such as notes.txt are kept,
  // while the current leftovers are gone, so a current directory without a database does not block
  // adoption.
  struct Case {
    const char* what;
    bool current_leftovers;
  } cases[] = {{"no current directory", false}, {"current directory with leftovers only", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataDirs d;
    write_file(d.former / "hollowfen.db", "DB");
    write_file(d.former / "hollowfen.db-wal", "WAL");
    write_file(d.former / "notes.txt", "unrelated");
    if (c.current_leftovers) {
      write_file(d.current / "leftover", "x");
      write_file(d.current / "raw" / "y", "y");
    }
    adopt_old_data(d.current);
    EXPECT_EQ(names_in(d.current), (std::set<std::string>{"quillmere.db", "quillmere.db-wal", "notes.txt"}));
    EXPECT_EQ(read_file(d.current / "quillmere.db"), "DB");
    EXPECT_EQ(read_file(d.current / "quillmere.db-wal"), "WAL");
    EXPECT_FALSE(fs::exists(d.former));
    adopt_old_data(d.current);  // a second start changes nothing
    EXPECT_EQ(read_file(d.current / "quillmere.db"), "DB");
  }
}

// A database already in the current directory stops adoption: its bytes stay, and the former
// database is neither merged in nor deleted.
TEST(AdoptOldData, TheCurrentDatabaseAlwaysWins) {
  DataDirs d;
  write_file(d.current / "quillmere.db", "CURRENT");
  write_file(d.former / "hollowfen.db", "FORMER");
  adopt_old_data(d.current);
  EXPECT_EQ(read_file(d.current / "quillmere.db"), "CURRENT");
  EXPECT_EQ(read_file(d.former / "hollowfen.db"), "FORMER");
}

// Only a former database starts adoption. A former directory holding other files alone is left as
// it is, and the current directory keeps its own content.
TEST(AdoptOldData, NothingHappensWithoutAFormerDatabase) {
  DataDirs d;
  write_file(d.former / "notes.txt", "x");
  write_file(d.current / "keep", "y");
  adopt_old_data(d.current);
  EXPECT_EQ(names_in(d.former), (std::set<std::string>{"notes.txt"}));
  EXPECT_EQ(names_in(d.current), (std::set<std::string>{"keep"}));
}

TEST(AdoptOldData, ACurrentDatabaseThatCannotBeCheckedIsNeverRemoved) {
  // The current "directory" is a regular file: looking inside it fails with
  // something other than "no such file", so it is left alone.
  DataDirs d;
  write_file(d.current, "not a directory");
  write_file(d.former / "hollowfen.db", "FORMER");
  adopt_old_data(d.current);
  // The file keeping its bytes shows it was neither deleted nor replaced, and the former database
  // stays where it was.
  EXPECT_EQ(read_file(d.current), "not a directory");
  EXPECT_EQ(read_file(d.former / "hollowfen.db"), "FORMER");
}

class AdoptOldSecretTest : public ::testing::Test {
 protected:
  // Both service entries for the user are removed before each test. Error is swallowed so an entry
  // that is already absent does not stop SetUp.
  void SetUp() override {
    KeyringSession::get();
    for (auto service : {secret_service, former_secret_service}) {
      try {
        system_secret_store().remove(service, user);
      } catch (const Error&) {
      }
    }
  }
  // Gives std::nullopt when the service holds no entry for the user, which is how the tests show
  // that the former entry was deleted.
  std::optional<std::string> at(std::string_view service) { return system_secret_store().read(service, user); }
  const std::string user = "carol@example.org";
};

TEST_F(AdoptOldSecretTest, AFormerEntryIsMovedAndTheFormerOneDeleted) {
  system_secret_store().write(former_secret_service, user, "old pw");
  adopt_old_secret(user);
  EXPECT_EQ(at(secret_service), "old pw");
  EXPECT_EQ(at(former_secret_service), std::nullopt);
  adopt_old_secret(user);  // idempotent
  EXPECT_EQ(at(secret_service), "old pw");
}

// With an entry under each name, nothing is overwritten or deleted, so the current password
// survives a former one.
TEST_F(AdoptOldSecretTest, WhenBothNamesExistBothStayAndTheCurrentOneIsUsed) {
  system_secret_store().write(former_secret_service, user, "old pw");
  system_secret_store().write(secret_service, user, "new pw");
  adopt_old_secret(user);
  EXPECT_EQ(at(secret_service), "new pw");
  EXPECT_EQ(at(former_secret_service), "old pw");
}

// Each block uses a fresh store in which exactly one step fails, passed as the extra argument. No
// failure is expected from the call itself. A failed read of the current entry is not taken as
// absence, so nothing is written. A failed write leaves only the former entry. A failed remove
// comes after the copy, so both names end up holding the password.
TEST(AdoptOldSecretFailures, AFailedStepLeavesTheFormerEntry) {
  const MemorySecretStore::Key current{std::string(secret_service), "dan@example.org"};
  const MemorySecretStore::Key former{std::string(former_secret_service), "dan@example.org"};
  {
    MemorySecretStore store;  // the current entry cannot be read (locked)
    store.entries[former] = "pw";
    store.failing_reads.insert(current.first);
    adopt_old_secret("dan@example.org", store);
    EXPECT_EQ(store.entries, (std::map<MemorySecretStore::Key, std::string>{{former, "pw"}}));
    EXPECT_EQ(store.writes, 0);
  }
  {
    MemorySecretStore store;  // storing under the current name fails
    store.entries[former] = "pw";
    store.failing_writes.insert(current.first);
    adopt_old_secret("dan@example.org", store);
    EXPECT_EQ(store.entries, (std::map<MemorySecretStore::Key, std::string>{{former, "pw"}}));
  }
  {
    MemorySecretStore store;  // deleting the former entry fails: both hold it
    store.entries[former] = "pw";
    store.failing_removes.insert(former.first);
    adopt_old_secret("dan@example.org", store);
    EXPECT_EQ(store.entries, (std::map<MemorySecretStore::Key, std::string>{{current, "pw"}, {former, "pw"}}));
  }
}

}  // namespace
