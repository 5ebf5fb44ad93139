// The session pool against a real Dovecot, with a scripted account directory.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app/app_state.hpp"
#include "error/error.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "sync/session_pool.hpp"

using namespace imap;
using namespace sync;
using testing_support::Dovecot;

namespace {

// Account directory for tests: a map from account id to Login plus an optional forced failure,
// guarded by one mutex because takes may run on several threads at once.
class ScriptedDirectory : public AccountDirectory {
 public:
  void set(std::int64_t id, std::optional<ServerSettings> imap, Secret secret) {
    std::lock_guard lock(mutex_);
    accounts_[id] = Login{std::move(imap), std::move(secret)};
  }
  // Non-empty text makes every login throw it; an empty text restores normal lookups.
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

  asio::awaitable<Login> login(const AppState&, std::int64_t id) override {
    {
      std::lock_guard lock(mutex_);
      if (!failure_.empty()) throw Error(failure_);
    }
    co_return find(id);
  }

 private:
  Login find(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(id);
    // An unknown id fails with the same text a database query without rows gives; the failure test
    // expects exactly this.
    if (it == accounts_.end()) throw Error("Query returned no rows");
    return it->second;
  }

  std::mutex mutex_;
  std::map<std::int64_t, Login> accounts_;
  std::string failure_;
};

// Shares one Dovecot server across the suite; each test gets a fresh directory and pool, with
// accounts 1 and 2 signing in as two different users and account 3 having no IMAP server.
class SessionPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    directory = std::make_shared<ScriptedDirectory>();
    ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    state.sessions = std::make_shared<SessionPool>(directory, options);
    directory->set(1, account(Dovecot::user), Secret::password(Dovecot::password));
    directory->set(2, account(Dovecot::quote_user), Secret::password(Dovecot::quote_password));
    // Account 3 has no server settings, so taking it fails before any connection.
    directory->set(3, std::nullopt, Secret::password("unused"));
  }

  static ServerSettings account(const std::string& user) {
    return ServerSettings{"localhost", server->imaps_port(), Security::tls, user};
  }

  Session take(std::int64_t id) { return rt.block_on(take_session(state, id)); }
  void give_back(std::int64_t id, Session session) { rt.block_on(return_session(state, id, std::move(session))); }
  // Gives "" on success; the taken session is then discarded rather than given back, so it is
  // never pooled.
  std::string take_error(std::int64_t id) {
    try {
      take(id);
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }
  // Runs one command; the error text or "".
  std::string list_on(Session& session) {
    try {
      rt.block_on([](Session& s) -> asio::awaitable<void> {
        auto listed = co_await s.list();
        expect_ok(listed.completion);
      }(session));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }

  static Dovecot* server;
  platform::Runtime rt{4};
  std::shared_ptr<ScriptedDirectory> directory;
  AppState state;
};

Dovecot* SessionPoolTest::server = nullptr;

}  // namespace

TEST_F(SessionPoolTest, BorrowReturnBorrowSignsInOnce) {
  int before = server->logins(Dovecot::user);
  auto first = take(1);
  EXPECT_EQ(list_on(first), "");
  give_back(1, std::move(first));
  EXPECT_TRUE(state.sessions->holds(1));
  // The pooled session is lent again, so across both takes the user signs in only once.
  auto second = take(1);
  EXPECT_FALSE(state.sessions->holds(1));
  EXPECT_EQ(list_on(second), "");
  EXPECT_EQ(server->logins(Dovecot::user, before + 1), before + 1);
}

TEST_F(SessionPoolTest, ConcurrentBorrowsOpenTwoConnectionsAndOneStays) {
  int before = server->logins(Dovecot::user);
  // Two takes on separate threads while the pool is empty: each opens its own connection, giving
  // two logins.
  auto a = std::async(std::launch::async, [&] { return take(1); });
  auto b = std::async(std::launch::async, [&] { return take(1); });
  auto first = a.get();
  auto second = b.get();
  EXPECT_EQ(server->logins(Dovecot::user, before + 2), before + 2);
  give_back(1, std::move(first));
  give_back(1, std::move(second));
  EXPECT_TRUE(state.sessions->holds(1));
  // After both were given back, a single take empties the pool again without a new login, so only
  // one of the two sessions was kept.
  take(1);
  EXPECT_FALSE(state.sessions->holds(1));
  EXPECT_EQ(server->logins(Dovecot::user, before + 2), before + 2);
}

TEST_F(SessionPoolTest, FailuresOfTheAccountPassUnchangedAndPoolNothing) {
  // Failures from the directory reach the caller with their text unchanged, and no session is
  // pooled for the account.
  EXPECT_EQ(take_error(3), "This account has no IMAP server.");
  EXPECT_FALSE(state.sessions->holds(3));
  EXPECT_EQ(take_error(99), "Query returned no rows");
  directory->fail_with("Could not read the password from the system keyring: locked");
  EXPECT_EQ(take_error(1), "Could not read the password from the system keyring: locked");
  directory->set(4, ServerSettings{"localhost", server->imaps_port(), Security::tls, Dovecot::user},
                 Secret::password("wrong"));
  // Clearing the forced failure lets account 4 reach the server, where its wrong password is
  // refused.
  directory->fail_with("");
  auto wrong = take_error(4);
  EXPECT_NE(wrong.find(" did not accept the sign-in. Check the password and the user name."), std::string::npos)
      << wrong;
}

TEST_F(SessionPoolTest, DroppedAndDeadSessionsAreReplaced) {
  int before = server->logins(Dovecot::quote_user);
  // A borrower whose work failed drops the session instead of returning it.
  { auto failed = take(2); }
  EXPECT_FALSE(state.sessions->holds(2));
  auto next = take(2);
  // The dropped session was not reused: the next take signed in again, giving two logins.
  EXPECT_EQ(server->logins(Dovecot::quote_user, before + 2), before + 2);
  give_back(2, std::move(next));
  // The server closes the idle pooled connection: the pool still lends it, its
  // user meets the failure and drops it, the next borrow reconnects.
  server->kick(Dovecot::quote_user);
  auto stale = take(2);
  // The pool still lent the session the server had closed; its first command fails.
  EXPECT_EQ(list_on(stale), "connection lost");
  auto fresh = take(2);
  EXPECT_EQ(list_on(fresh), "");
  // The stale session was dropped by its borrower, so the next take reconnects, giving a third
  // login.
  EXPECT_EQ(server->logins(Dovecot::quote_user, before + 3), before + 3);
}

TEST_F(SessionPoolTest, PooledSessionIsTiedToTheAccountItSignedInTo) {
  auto lent = take(1);
  // owner() has the form user@host:port, naming the sign-in the session was opened with.
  EXPECT_EQ(lent.owner(), std::string(Dovecot::user) + "@localhost:" + std::to_string(server->imaps_port()));
  // The account is removed while its session is lent out, and its id is
  // handed out again to another sign-in.
  state.sessions->remove(1);
  directory->set(1, account(Dovecot::quote_user), Secret::password(Dovecot::quote_password));
  // The returned session belongs to the old sign-in, no longer the login for id 1, so the pool
  // does not keep it.
  give_back(1, std::move(lent));
  EXPECT_FALSE(state.sessions->holds(1));
  // A fresh connection that signs in as the user now registered under id 1.
  auto other = take(1);
  EXPECT_EQ(other.owner(), std::string(Dovecot::quote_user) + "@localhost:" + std::to_string(server->imaps_port()));
  give_back(1, std::move(other));
  EXPECT_TRUE(state.sessions->holds(1));
  // Removing the account drops its idle session.
  state.sessions->remove(1);
  EXPECT_FALSE(state.sessions->holds(1));
}
