// An account's session opened from its stored settings and its secret.

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/secrets.hpp"
#include "error/error.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/fake_imap.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_dir.hpp"
#include "sync/session_pool.hpp"

using namespace imap;
using namespace sync;
using testing_support::FakeImap;

namespace {

// Each test gets a fresh encrypted database in a temporary directory and a session pool built from
// the in-memory secrets that add_account fills.
class AccountConnection : public ::testing::Test {
 protected:
  AccountConnection() {
    state.db = std::make_shared<db::Shared>(store::open(tmp.file("quillmere.db"), std::string(64, '7')));
    state.sessions = std::make_shared<SessionPool>(stored_accounts(secrets));
  }

  std::int64_t add_account(const std::string& address, const std::string& settings, const std::string& password) {
    // The secret is keyed by secret_service together with the address, so each account address
    // needs its own entry.
    secrets.entries[{std::string(secret_service), address}] = password;
    db::Guard db = db::lock(state);
    db->prepare("INSERT INTO accounts (address, display_name, kind, settings) VALUES (?1, '', 'imap', ?2)")
        .bind_all(address, settings)
        .run();
    // last_insert_rowid is read while the guard still holds the lock, so it is the id of this
    // insert.
    return db->last_insert_rowid();
  }

  // Gives the message of an Error thrown while taking the session, or an empty string when it
  // succeeds; other exception types propagate.
  std::string take_error(std::int64_t id) {
    try {
      rt.block_on(take_session(state, id));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }

  // Declared first so it is destroyed last, after rt and state have let go of the database file.
  testing_support::TempDir tmp;
  testing_support::MemorySecretStore secrets;
  AppState state;
  platform::Runtime rt{2};
};

}  // namespace

TEST_F(AccountConnection, SignsInWithTheStoredPasswordOrSaysWhyNot) {
  // The scripted login expects both username and password quoted, with the space kept inside the
  // quotes.
  FakeImap server({"S: * OK ready", "C: A1 LOGIN \"p\" \"pass word\"", "S: A1 OK signed in"});
  auto id = add_account("p@example.org",
                        R"({"imap":{"host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                            R"(,"security":"none","username":"p"},"smtp":null})",
                        "pass word");
  EXPECT_EQ(take_error(id), "");
  EXPECT_EQ(server.mismatch(), "");
  EXPECT_EQ(server.connections(), 1);

  // An account whose imap setting is null fails with its own message, and the pool keeps no
  // session for it.
  auto no_imap = add_account("s@example.org", R"({"imap":null,"smtp":null})", "pw");
  EXPECT_EQ(take_error(no_imap), "This account has no IMAP server.");
  EXPECT_FALSE(state.sessions->holds(no_imap));
  // An id with no accounts row surfaces the database's no-rows error text.
  EXPECT_EQ(take_error(12345), "Query returned no rows");
}
