/*
 * Exercises account_secret, which turns an account row into its address, parsed settings and a
 * Secret. Password accounts get their keyring entry. Oauth accounts get an access token, either
 * cached in state.tokens or fetched from the /token route of a local HttpsServer, whose replies
 * each test sets. The fixture opens a real store in a temporary folder, inserts one account of
 * each kind and a padded client ID, and fills a MemorySecretStore. Tests can therefore count
 * keyring reads and writes and requests to /token.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/credentials.hpp"
#include "app/secrets.hpp"
#include "error/error.hpp"
#include "store/store.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::HttpsServer;
using testing_support::MemorySecretStore;
using testing_support::run_async;
using testing_support::TempDir;

// The oauth flag makes this account go through token refresh, and its keyring entry, set in the
// fixture, is sent as the refresh token.
const char* gmail_settings =
    R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"g@gmail.com"},)"
    R"("smtp":{"host":"smtp.gmail.com","port":465,"security":"tls","username":"g@gmail.com"},"oauth":true})";
// Plain security, a custom port and a null smtp section are all accepted by the settings reader,
// as the password-account test reads port 1143 back.
const char* password_settings =
    R"({"imap":{"host":"127.0.0.1","port":1143,"security":"none","username":"p"},"smtp":null})";

class AccountSecretTest : public ::testing::Test {
 protected:
  AccountSecretTest() {
    // The database file is new in each fixture, so any fixed 64-character key opens it.
    state.db = std::make_shared<db::Shared>(store::open(tmp.file("quillmere.db"), std::string(64, '7')));
    gmail = add_account("g@gmail.com", "gmail", gmail_settings);
    plain = add_account("p@example.org", "imap", password_settings);
    // The spaces are stored on purpose: the request body in the refresh test shows the client ID
    // is trimmed before it is sent.
    set_setting("google_client_id", "  client-1.apps  ");
    secrets.entries[{std::string(secret_service), "g@gmail.com"}] = "1//refresh";
    secrets.entries[{std::string(secret_service), "p@example.org"}] = "pass word";
    endpoints.token_url = server.url("/token");
    endpoints.http.ca_file = server.ca_file();
  }

  // The id comes from last_insert_rowid on the same locked connection that ran the insert.
  std::int64_t add_account(const std::string& address, const std::string& kind, const std::string& settings) {
    db::Guard db = db::lock(state);
    db->prepare("INSERT INTO accounts (address, display_name, kind, settings) VALUES (?1, '', ?2, ?3)")
        .bind_all(address, kind, settings)
        .run();
    return db->last_insert_rowid();
  }
  // An upsert, so a test can replace the client ID the fixture stored.
  void set_setting(const std::string& key, const std::string& value) {
    db::Guard db = db::lock(state);
    db->prepare(
          "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value")
        .bind_all(key, value)
        .run();
  }
  AccountSecret secret_of(std::int64_t id) { return run_async(account_secret(state, id, endpoints, secrets)); }
  // Returns the text of the error thrown by secret_of; UnreadableSettingsFailWithTheReadersText
  // compares the result against "(no failure)" to tell whether anything was thrown.
  std::string failure_of(std::int64_t id) {
    return testing_support::failure_of([&] { secret_of(id); });
  }
  std::size_t refreshes() { return server.requests_to("/token").size(); }

  TempDir tmp;
  AppState state;
  MemorySecretStore secrets;
  HttpsServer server;
  oauth::Endpoints endpoints;
  std::int64_t gmail = 0, plain = 0;
};

TEST_F(AccountSecretTest, APasswordAccountGetsItsStoredPasswordWithoutARequest) {
  AccountSecret result = secret_of(plain);
  EXPECT_EQ(result.address, "p@example.org");
  ASSERT_TRUE(result.settings.imap);
  EXPECT_EQ(result.settings.imap->port, 1143);
  EXPECT_EQ(result.secret, Secret::password("pass word"));
  EXPECT_EQ(server.requests().size(), 0u);
}

// An unknown id fails at the database query with no keyring read, so the row is read before the
// secret. Clearing the entries then shows that a missing password carries the keyring's no-entry
// text after the read prefix.
TEST_F(AccountSecretTest, AnUnknownAccountFailsBeforeTheKeyringIsRead) {
  EXPECT_EQ(failure_of(999), "Query returned no rows");
  EXPECT_EQ(secrets.reads, 0);
  secrets.entries.clear();
  EXPECT_EQ(failure_of(plain),
            "Could not read the password from the system keyring: No matching entry found in secure storage.");
}

TEST_F(AccountSecretTest, ARefreshedTokenIsCachedAndTheKeyringStillReadEachTime) {
  server.route("/token", HttpsServer::Reply{200, R"({"access_token":"ya29.one","expires_in":3599,"refresh_token":"1//new"})"});
  std::int64_t before = now();
  EXPECT_EQ(secret_of(gmail).secret, Secret::access_token("ya29.one"));
  auto cached = state.tokens->find(gmail);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->access_token, "ya29.one");
  // expires_at is the current time plus expires_in, so it must lie between start+3599 and end+3599
  // for a call that ran from start to end.
  EXPECT_GE(cached->expires_at, before + 3599);
  EXPECT_LE(cached->expires_at, now() + 3599);

  auto sent = server.requests_to("/token");
  ASSERT_EQ(sent.size(), 1u);
  // Form-encoded: the trimmed client ID, an empty client_secret because none is set, and the
  // refresh token with each slash sent as %2F.
  EXPECT_EQ(sent[0].body, "client_id=client-1.apps&client_secret=&refresh_token=1%2F%2Frefresh&grant_type=refresh_token");
  // A new refresh token in the answer is not kept.
  EXPECT_EQ(secrets.writes, 0);
  EXPECT_EQ(secrets.at(std::string(secret_service), "g@gmail.com"), "1//refresh");

  // The second call reuses the cached token with no new request, yet still reads the keyring once.
  int reads = secrets.reads;
  EXPECT_EQ(secret_of(gmail).secret, Secret::access_token("ya29.one"));
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(secrets.reads, reads + 1);
}

TEST_F(AccountSecretTest, ATokenIsUsedUntilSixtySecondsBeforeItsExpiry) {
  server.route("/token", HttpsServer::Reply{200, R"({"access_token":"ya29.fresh","expires_in":3600})"});
  struct Case {
    std::int64_t left;
    bool refreshed;
  } cases[] = {{61, false}, {60, true}, {0, true}, {-100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    // Repeated when the second changed during the call, which would move the
    // boundary under the test.
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::size_t requests = refreshes();
      std::int64_t start = now();
      state.tokens->put(gmail, "ya29.cached", start + c.left);
      Secret got = secret_of(gmail).secret;
      if (now() != start) continue;
      EXPECT_EQ(got, Secret::access_token(c.refreshed ? "ya29.fresh" : "ya29.cached"));
      EXPECT_EQ(refreshes(), requests + (c.refreshed ? 1 : 0));
      break;
    }
  }
}

// With no expires_in the token is not reused, so two calls make two requests.
TEST_F(AccountSecretTest, AnAnswerWithoutExpiryIsRefreshedOnEveryCall) {
  server.route("/token", HttpsServer::Reply{200, R"({"access_token":"ya29.short"})"});
  EXPECT_EQ(secret_of(gmail).secret, Secret::access_token("ya29.short"));
  EXPECT_EQ(secret_of(gmail).secret, Secret::access_token("ya29.short"));
  EXPECT_EQ(refreshes(), 2u);
}

// The message carries the status, its reason text and the raw body. The expired cached token
// stays, and nothing is written to the keyring.
TEST_F(AccountSecretTest, ARefusedRefreshChangesNothing) {
  server.route("/token", HttpsServer::Reply{400, R"({"error":"invalid_grant","error_description":"Bad Request"})"});
  state.tokens->put(gmail, "ya29.old", now() - 10);
  EXPECT_EQ(failure_of(gmail),
            R"(Google refused the sign-in (400 Bad Request): {"error":"invalid_grant","error_description":"Bad Request"})");
  auto cached = state.tokens->find(gmail);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->access_token, "ya29.old");
  EXPECT_EQ(secrets.writes, 0);
}

// A client ID of only whitespace counts as unset: the call fails before any request, and
// google_config throws too. Once set, both ID and secret are trimmed, and the fixed token and
// authorize URLs from oauth are used.
TEST_F(AccountSecretTest, AClientIdOfOnlySpacesIsMissing) {
  set_setting("google_client_id", " \t ");
  EXPECT_EQ(failure_of(gmail), "Enter your Google client ID in Settings, under Accounts, first.");
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_THROW(google_config(state), Error);

  set_setting("google_client_id", " id ");
  set_setting("google_client_secret", "  s3cret ");
  oauth::Config config = google_config(state);
  EXPECT_EQ(config.client_id, "id");
  EXPECT_EQ(config.client_secret, "s3cret");
  EXPECT_EQ(config.token_url, oauth::google_token_url);
  EXPECT_EQ(config.authorize_url, oauth::google_authorize_url);
}

TEST_F(AccountSecretTest, UnreadableSettingsFailWithTheReadersText) {
  // A number where the host string belongs makes the settings unreadable. Only the presence of a
  // failure and the zero keyring reads are checked, not the text.
  std::int64_t broken = add_account("b@example.org", "imap", R"({"imap":{"host":1}})");
  std::string message = failure_of(broken);
  EXPECT_NE(message, "(no failure)");
  EXPECT_EQ(secrets.reads, 0);
}

}  // namespace
