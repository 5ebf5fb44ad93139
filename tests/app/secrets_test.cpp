/*
 * Tests database_key, which returns the mail database key from the keyring and makes a new one
 * only when the file on disk cannot hold data under a lost key. It also tests the save_password,
 * load_password and delete_password helpers. The fixtures use the real keyring in a private
 * session bus through KeyringSession, and KeyringOutage makes it unavailable. Failures that
 * keyring cannot show on demand use a MemorySecretStore and a random source passed as extra
 * arguments. Each test checks the message and what is left in the store and on disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/secrets.hpp"
#include "error/error.hpp"
#include "support/failure_of.hpp"
#include "support/keyring_session.hpp"
#include "support/memory_secret_store.hpp"
#include "support/plain_db.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::system_secret_store;
using testing_support::failure_of;
using testing_support::KeyringOutage;
using testing_support::KeyringSession;
using testing_support::MemorySecretStore;
using testing_support::run_async;
using testing_support::TempDir;

// Only the start of the message; the tests append the database path and a full stop.
const std::string missing_key_start =
    "The key for the mail database is missing from the system keyring. To start again with an empty app, delete ";
// The prefix for every keyring failure on the database key; the keyring's own reason follows it.
const std::string keyring_unusable =
    "Quillmere could not use the system keyring, which holds the key of its mail database: ";

using testing_support::read_file;
using testing_support::write_file;

// The explicit length keeps the terminating \0, giving the 16-byte SQLite header that marks a
// plain database, followed by filler.
const std::string plain_header = std::string("SQLite format 3\0", 16) + std::string(100, '\x01');
// Sixteen bytes that differ from the plain header, then filler; database_key takes such a file as
// encrypted.
const std::string encrypted_bytes = std::string("\x8f\x11\x02\x93 random salt....", 16) + std::string(100, '\x02');

// A generated key must be exactly 64 characters, each a lowercase hex digit; uppercase letters or
// another length fail.
bool is_lower_hex_key(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Against the real keyring in a private session bus.
class DatabaseKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyringSession::get();
    // Both entries are cleared before each test, ignoring Error so an absent entry does not stop
    // SetUp.
    for (auto service : {secret_service, former_secret_service}) {
      try {
        system_secret_store().remove(service, database_key_user);
      } catch (const Error&) {
      }
    }
  }
  std::optional<std::string> stored(std::string_view service) {
    return system_secret_store().read(service, database_key_user);
  }
  TempDir tmp;
  fs::path db = tmp.path() / "quillmere.db";
};

TEST_F(DatabaseKeyTest, AKeyIsMadeOnceAndFoundAgain) {
  // With no database file, a key is made, stored under the current service and returned unchanged
  // on later calls, including once an encrypted file exists.
  std::string key = database_key(db);
  EXPECT_TRUE(is_lower_hex_key(key)) << key;
  EXPECT_EQ(stored(secret_service), key);
  EXPECT_EQ(database_key(db), key);
  // Also once the database exists, encrypted.
  write_file(db, encrypted_bytes);
  EXPECT_EQ(database_key(db), key);
}

TEST_F(DatabaseKeyTest, APlainDatabaseGetsANewKeyOnlyWhenThereIsNone) {
  // A plain SQLite file cannot hold data under a lost key, so a missing key is created rather than
  // reported.
  write_file(db, plain_header);
  std::string made = database_key(db);
  EXPECT_TRUE(is_lower_hex_key(made));
  EXPECT_EQ(stored(secret_service), made);
  // The key that exists is used unchanged; the plain file is converted with it.
  EXPECT_EQ(database_key(db), made);
}

TEST_F(DatabaseKeyTest, AnEncryptedDatabaseWithoutItsKeyIsNeverGivenANewOne) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"encrypted file", encrypted_bytes}, {"empty file", ""}, {"15 bytes", std::string(15, 'S')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(db, c.bytes);
    EXPECT_EQ(failure_of([&] { database_key(db); }), missing_key_start + db.string() + ".");
    EXPECT_EQ(stored(secret_service), std::nullopt);
    EXPECT_EQ(read_file(db), c.bytes);
  }
}

TEST_F(DatabaseKeyTest, AKeyUnderTheFormerNameIsMovedNotRemade) {
  const std::string old_key(64, 'a');
  // A key under the former name is returned and moved: it is stored under the current service and
  // removed from the former one.
  system_secret_store().write(former_secret_service, database_key_user, old_key);
  write_file(db, encrypted_bytes);
  EXPECT_EQ(database_key(db), old_key);
  EXPECT_EQ(stored(secret_service), old_key);
  EXPECT_EQ(stored(former_secret_service), std::nullopt);
}

TEST_F(DatabaseKeyTest, AnUnavailableKeyringIsNotAMissingKey) {
  write_file(db, encrypted_bytes);
  std::string message;
  {
    // While the keyring is unavailable the error starts with the unusable prefix and adds a
    // reason, instead of giving the missing-key advice, and no key is stored afterwards.
    KeyringOutage outage;
    message = failure_of([&] { database_key(db); });
  }
  EXPECT_TRUE(message.starts_with(keyring_unusable)) << message;
  EXPECT_GT(message.size(), keyring_unusable.size());
  EXPECT_EQ(stored(secret_service), std::nullopt);
}

TEST_F(DatabaseKeyTest, ADatabaseThatCannotBeExaminedGetsNoNewKey) {
  // A path through a regular file: the system refuses to look, which must
  // not count as "no database".
  write_file(tmp.path() / "file", "x");
  // The system's reason, Not a directory, is carried into the message, and no key is made for a
  // database that could not be examined.
  EXPECT_EQ(failure_of([&] { database_key(tmp.path() / "file" / "quillmere.db"); }),
            "Quillmere could not read its mail database: Not a directory");
  EXPECT_EQ(stored(secret_service), std::nullopt);
}

// Failures the real keyring cannot be made to show on demand.
TEST(DatabaseKeyFailures, EachFailureLeavesNoKeyBehind) {
  TempDir tmp;
  fs::path db = tmp.path() / "quillmere.db";
  // The random source throws, and its text comes out unchanged, so a failed key is never stored.
  auto broken_random = [](std::span<unsigned char>) -> void {
    throw Error("No random numbers available: Function not implemented");
  };
  {
    MemorySecretStore store;
    EXPECT_EQ(failure_of([&] { database_key(db, store, broken_random); }),
              "No random numbers available: Function not implemented");
    EXPECT_TRUE(store.entries.empty());
  }
  {
    MemorySecretStore store;
    // A refused write is reported with the unusable prefix and leaves the store empty.
    store.failing_writes.insert(std::string(secret_service));
    EXPECT_EQ(failure_of([&] { database_key(db, store); }), keyring_unusable + "The keyring refused the item.");
    EXPECT_TRUE(store.entries.empty());
  }
  {
    // The former entry could not be moved just now (the store refused the
    // write): the database is opened with it instead of being declared lost.
    MemorySecretStore store;
    store.entries[{std::string(former_secret_service), std::string(database_key_user)}] = std::string(64, 'b');
    store.failing_writes.insert(std::string(secret_service));
    write_file(db, encrypted_bytes);
    EXPECT_EQ(database_key(db, store), std::string(64, 'b'));
  }
  {
    // Reading the former entry fails: not the "delete the database" advice.
    MemorySecretStore store;
    store.failing_reads.insert(std::string(former_secret_service));
    write_file(db, encrypted_bytes);
    EXPECT_EQ(failure_of([&] { database_key(db, store); }), keyring_unusable + "The keyring is locked.");
  }
}

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { KeyringSession::get(); }
};

TEST_F(PasswordTest, SavedLoadedReplacedAndDeleted) {
  const std::string address = "ann@example.org";
  // A second save replaces the first, and the entry lives under secret_service with the address as
  // its user.
  run_async(save_password(address, "pw one"));
  EXPECT_EQ(run_async(load_password(address)), "pw one");
  run_async(save_password(address, "pw two"));
  EXPECT_EQ(run_async(load_password(address)), "pw two");
  EXPECT_EQ(system_secret_store().read(secret_service, address), "pw two");

  run_async(delete_password(address));
  EXPECT_EQ(failure_of([&] { run_async(load_password(address)); }),
            "Could not read the password from the system keyring: No matching entry found in secure storage.");
  // After a delete, loading fails with the no-entry text. A second delete fails with
  // platform::no_entry_text alone, without a prefix.
  EXPECT_EQ(failure_of([&] { run_async(delete_password(address)); }), platform::no_entry_text);
}

TEST_F(PasswordTest, AnUnavailableKeyringIsReportedWithItsReason) {
  KeyringOutage outage;
  const std::string read_prefix = "Could not read the password from the system keyring: ";
  const std::string save_prefix = "Could not save the password in the system keyring: ";
  std::string read = failure_of([&] { run_async(load_password("bob@example.org")); });
  std::string save = failure_of([&] { run_async(save_password("bob@example.org", "secret-pw")); });
  EXPECT_TRUE(read.starts_with(read_prefix) && read.size() > read_prefix.size()) << read;
  // An unavailable keyring must not read as a missing password, and the save failure message must
  // never contain the password itself.
  EXPECT_NE(read, read_prefix + std::string(platform::no_entry_text));
  EXPECT_TRUE(save.starts_with(save_prefix) && save.size() > save_prefix.size()) << save;
  EXPECT_EQ(save.find("secret-pw"), std::string::npos);
}

}  // namespace
