/*
 * Tests the system secret store through write, read and remove, keyed by a service and a user
 * name. Every test first calls KeyringSession::get() from SetUp. An absent entry reads as
 * std::nullopt, removing one throws Error, and a store that cannot be reached throws Error instead
 * of reporting an entry as absent.
 */
#include <gtest/gtest.h>

#include "error/error.hpp"
#include "platform/secret_store.hpp"
#include "support/keyring_session.hpp"

namespace {

using platform::system_secret_store;
using testing_support::KeyringOutage;
using testing_support::KeyringSession;

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { KeyringSession::get(); }
};

TEST_F(SecretStoreTest, StoresReadsReplacesAndDeletesAnEntry) {
  auto& store = system_secret_store();
  // A second write under the same key replaces the first, and the non-ASCII text checks that UTF-8
  // round-trips unchanged.
  store.write("QuillmereTest", "round@example.org", "first secret");
  EXPECT_EQ(store.read("QuillmereTest", "round@example.org"), "first secret");
  store.write("QuillmereTest", "round@example.org", "second – ü");
  EXPECT_EQ(store.read("QuillmereTest", "round@example.org"), "second – ü");
  // Entries are told apart by both the service and the user name.
  EXPECT_EQ(store.read("OtherService", "round@example.org"), std::nullopt);
  EXPECT_EQ(store.read("QuillmereTest", "other@example.org"), std::nullopt);

  store.remove("QuillmereTest", "round@example.org");
  EXPECT_EQ(store.read("QuillmereTest", "round@example.org"), std::nullopt);
}

// Removing an entry that was never written is an error, with no silent success.
TEST_F(SecretStoreTest, DeletingAMissingEntryFails) {
  try {
    system_secret_store().remove("QuillmereTest", "never@example.org");
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), platform::no_entry_text);
  }
}

// The outage makes every call throw, even a read of a key that was never stored, so a caller can
// tell an outage apart from absence.
TEST_F(SecretStoreTest, AnUnavailableStoreIsAFailureNotAMissingEntry) {
  system_secret_store().write("QuillmereTest", "kept@example.org", "kept");
  {
    KeyringOutage outage;
    EXPECT_THROW(system_secret_store().read("QuillmereTest", "kept@example.org"), Error);
    // Here nullopt would be wrong, because the store was never asked successfully.
    EXPECT_THROW(system_secret_store().read("QuillmereTest", "missing@example.org"), Error);
    EXPECT_THROW(system_secret_store().write("QuillmereTest", "new@example.org", "x"), Error);
  }
  // The keyring's files survive the restart.
  EXPECT_EQ(system_secret_store().read("QuillmereTest", "kept@example.org"), "kept");
}

}  // namespace
