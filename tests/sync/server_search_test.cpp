// Server search against Dovecot, and against a scripted server for refusals,
// dropped connections and a server that never answers.

#include <gtest/gtest.h>

#include <map>

#include "sync/session_pool.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "support/failure_of.hpp"
#include "support/fake_imap.hpp"
#include "support/one_server_directory.hpp"
#include "support/imap_probe.hpp"
#include "support/sync_store_fixture.hpp"
#include "sync/server_search.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The exact text the server search raises for a query it will not send; both the word-splitting
// test and whole searches compare failures against it character for character.
const char* const kOnlyLetters = "Server search only supports plain English letters and digits for now.";

// Fixture that searches through a session pool built by use_server and runs search_server on rt
// with steps() in place of the body sync, so the tests can count fetched chunks and changed
// accounts.
class ServerSearch : public sync_test::SyncStoreTest {
 protected:
  // This body runs before ServerSearch's own members are destroyed, so the pool and its pooled
  // sessions go while rt still exists.
  ~ServerSearch() override { state.sessions.reset(); }

  void use_server(ServerSettings settings, Secret secret, imap::ConnectOptions options) {
    // Each call replaces state.sessions, so a test can point the pool at a new server between
    // cases.
    state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<OneServerDirectory>(settings, secret), options);
  }

  // Stands in for the body synchronisation: records each chunk and stores an
  // empty body for it.
  sync::ServerSearchSteps steps() {
    sync::ServerSearchSteps s;
    // Captures this, so chunks and changed belong to the fixture; storing an empty body gives each
    // match a body, which is why a repeated search("body") later finds nothing left to fetch.
    s.fetch_bodies = [this](AppState& app, imap::Session&, const std::string& path,
                            const std::vector<db::BodylessUid>& chunk) -> asio::awaitable<void> {
      chunks.push_back({path, chunk.size()});
      // The lock is held across the whole chunk's inserts; nothing is awaited before co_return, so
      // it is released when the coroutine finishes.
      auto conn = db::lock(app);
      for (const auto& pair : chunk) {
        conn->prepare("INSERT INTO bodies (message_id, plain) VALUES (?1, '')").bind(1, pair.message_id).run();
      }
      co_return;
    };
    // Records every account id the search reports as changed; tests compare this against
    // {account}.
    s.mail_changed = [this](std::int64_t id) { changed.push_back(id); };
    // Read when steps() is called, so a limit set just before search() applies to that call.
    s.limit = limit;
    return s;
  }
  // Builds fresh steps for each call and blocks until search_server completes; the result is the
  // number of matches whose bodies were fetched, and only limits the search to one account id.
  std::uint32_t search(const std::string& query, std::optional<std::int64_t> only = std::nullopt) {
    const auto s = steps();
    return rt.block_on(sync::search_server(state, query, only, s));
  }
  std::string search_error(const std::string& query, std::optional<std::int64_t> only = std::nullopt) {
    // The failure text the search raises, compared below against exact messages.
    return failure_of([&] { search(query, only); });
  }

  // One entry per fetch_bodies call: the folder path and how many messages that chunk held.
  std::vector<std::pair<std::string, std::size_t>> chunks;
  std::vector<std::int64_t> changed;
  // Lowered to one second only in the case that tests the time limit.
  std::chrono::steady_clock::duration limit = 60s;
  platform::Runtime rt{2};
};

// One Dovecot server for the whole suite; each test gets its own pool pointing at it and a
// separate probe session used only to set up folders.
class ServerSearchDovecot : public ServerSearch {
 protected:
  // Runs before any test is constructed; the members at the end of the class read
  // server->imaps_port() during construction and depend on this.
  static void SetUpTestSuite() { server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  ServerSearchDovecot() {
    imap::ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    use_server(settings, password, options);
    // The probe signs in here, before WhatNeedsNoServer takes its login count, so its login does
    // not disturb that comparison.
    probe = rt.block_on(imap::connect_with(settings, password, options));
  }

  // A folder of `count` messages on the server ("Body of message N."), each
  // stored locally without a body.
  std::int64_t folder_of(const std::string& path, int count) {
    server->load_messages(Dovecot::user, path, count, 400);
    // Lists the folder through the probe to learn the UIDs the server gave the loaded messages.
    auto contents = rt.block_on(folder_contents(probe, path));
    // The SELECT answer supplies the UIDVALIDITY the local folder must carry to count as synced;
    // it is dereferenced without a check.
    auto box = rt.block_on([](imap::Session& s, std::string p) -> asio::awaitable<imap::Mailbox> {
      co_return co_await s.select(p);
    }(probe, path));
    std::int64_t folder = add_synced_folder(path, *box.uid_validity);
    // Each server message is stored locally under its UID with no body, which makes it a candidate
    // for fetching.
    for (const auto& message : contents) {
      Msg m;
      m.uid = message.uid;
      add_message(account, folder, m);
    }
    return folder;
  }

  static Dovecot* server;
  const ServerSettings settings{"localhost", server->imaps_port(), Security::tls, Dovecot::user};
  const Secret password = Secret::password(Dovecot::password);
  // An empty session until the constructor replaces it with a signed-in one.
  imap::Session probe{nullptr, ""};
};

Dovecot* ServerSearchDovecot::server = nullptr;

}  // namespace

TEST(ServerSearchWords, AreTheQuerysPlainWordsWithoutQuotesAndBackslashes) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(sync::server_search_words("hello"), Words{"hello"});
  EXPECT_EQ(sync::server_search_words("hello wor\"ld"), (Words{"hello", "world"}));
  EXPECT_EQ(sync::server_search_words("a\\b"), Words{"ab"});
  // The in: value holds bytes that would otherwise be refused, yet nothing fails: is: and in:
  // terms are dropped before the character check, while from: and subject: keep their values as
  // words.
  EXPECT_EQ(sync::server_search_words("from:ann subject:x is:unread in:Entw\xC3\xBC" "rfe"), (Words{"ann", "x"}));
  // Nothing left to search for: never TEXT "", which matches everything.
  EXPECT_EQ(sync::server_search_words("\\ \\\\"), Words{});
  EXPECT_EQ(sync::server_search_words("is:unread in:inbox"), Words{});
  // Each of these queries holds at least one byte outside what a search word may contain.
  for (const char* query : {"caf\xC3\xA9", "\xF0\x9F\x98\x80", "a\x01" "b", "x\x7F"}) {
    EXPECT_EQ(failure_of([&] { sync::server_search_words(query); }), kOnlyLetters) << query;
  }
}

TEST_F(ServerSearchDovecot, FetchesStoredMatchesWithoutBodyTwoHundredPerFolderAndCall) {
  const std::int64_t many = folder_of("SearchMany", 450);
  folder_of("SearchNone", 0);
  const std::int64_t few = folder_of("SearchFew", 3);
  // Matches with a body already, and a match not stored at all, cost nothing.
  conn.prepare("INSERT INTO bodies (message_id, plain) SELECT message_id, '' FROM message_folders WHERE folder_id = ?1"
               " AND uid = (SELECT min(uid) FROM message_folders WHERE folder_id = ?1)").bind(1, few).run();
  conn.prepare("DELETE FROM messages WHERE id = (SELECT message_id FROM message_folders WHERE folder_id = ?1"
               " AND uid = (SELECT max(uid) FROM message_folders WHERE folder_id = ?1))").bind(1, few).run();

  // Trace: SearchMany gives 200 of its 450, and SearchFew's 3 matches lose one that already has a
  // body and one not stored, leaving 1, so 201 in total.
  EXPECT_EQ(search("body"), 201u);
  // Eleven fetch_bodies calls carried those 201 messages.
  EXPECT_EQ(chunks.size(), 11u);
  EXPECT_EQ(changed, std::vector<std::int64_t>{account});
  // Quotes are stripped, so this searches TEXT body TEXT message and fetches the next 200 of
  // SearchMany.
  EXPECT_EQ(search("\"Body\" message"), 200u);
  // Restricted to the one account, the last 50 of SearchMany remain.
  EXPECT_EQ(search("body", account), 50u);
  EXPECT_EQ(search("body"), 0u);
  // Three calls (200, 200, 50) gave every message in SearchMany a body.
  EXPECT_EQ(count("SELECT count(*) FROM bodies b JOIN message_folders mf ON mf.message_id = b.message_id"
                  " WHERE mf.folder_id = " + std::to_string(many)),
            450);
  // Words that all must match (TEXT ... TEXT ...): none does.
  EXPECT_EQ(search("body zzzunknownzzz"), 0u);
}

// Queries with no words left, refused queries and an unknown account all return before signing in:
// the login count and the changed list stay as they were.
TEST_F(ServerSearchDovecot, WhatNeedsNoServer) {
  folder_of("SearchQuiet", 2);
  const int logins = server->logins(Dovecot::user);
  EXPECT_EQ(search("is:unread in:inbox"), 0u);
  // A lone backslash is removed, leaving no words.
  EXPECT_EQ(search("\\"), 0u);
  EXPECT_EQ(search_error("caf\xC3\xA9"), kOnlyLetters);
  EXPECT_EQ(search_error("caf\xC3\xA9", account), kOnlyLetters);
  EXPECT_EQ(search("body", account + 100), 0u);  // no such account
  EXPECT_EQ(server->logins(Dovecot::user), logins);
  EXPECT_TRUE(changed.empty());
}

TEST_F(ServerSearchDovecot, AFolderGoneFromTheServerIsSkipped) {
  // Stored as synced but never created on the server; its failed SELECT must not stop SearchAfter
  // from being searched, and the session still goes back to the pool.
  add_synced_folder("Deleted since", 1);
  folder_of("SearchAfter", 2);
  EXPECT_EQ(search("body"), 2u);
  EXPECT_TRUE(state.sessions->holds(account));
}

TEST_F(ServerSearch, RefusalsDropsAndTheTimeLimit) {
  add_folder(account, "A");
  add_folder(account, "B");
  struct Case {
    std::string name;
    std::vector<std::string> script;
    std::string error;  // "" for success
    bool pooled;
  } cases[] = {
      {"a refused search has no matches",
       {"C: A2 SELECT \"A\"", "S: A2 OK done", "C: A3 UID SEARCH TEXT \"hello\" TEXT \"it's\"", "S: A3 NO busy",
        "C: A4 SELECT \"B\"", "S: A4 OK done", "C: A5 UID SEARCH TEXT \"hello\" TEXT \"it's\"", "S: * SEARCH",
        "S: A5 OK done"},
       "", true},
      {"a connection that ends in the search",
       {"C: A2 SELECT \"A\"", "S: A2 OK done", "C: A3 UID SEARCH TEXT \"hello\" TEXT \"it's\"", "S: * SEARCH 4",
        "close"},
       "connection lost", false},
      {"a server that never answers", {"C: A2 SELECT \"A\"", "S: A2 OK done", "silent"},
       "The server search took too long and was stopped.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The short limit only where it is what is checked: it covers the
    // sign-in too.
    limit = c.error == "The server search took too long and was stopped." ? std::chrono::seconds(1)
                                                                           : std::chrono::seconds(60);
    // Every script begins with the greeting and the A1 sign-in, so the case scripts continue at
    // tag A2.
    std::vector<std::string> script = {"S: * OK ready", "C: A1 LOGIN \"me\" \"pw\"", "S: A1 OK signed in"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    FakeImap fake(script);
    imap::ConnectOptions options;
    // Ten seconds of inactivity is longer than the one-second limit, so in the silent case the
    // search limit ends the wait.
    options.client.inactivity = 10s;
    use_server({"127.0.0.1", fake.port(), Security::none, "me"}, Secret::password("pw"), options);
    changed.clear();
    if (c.error.empty()) {
      // A refused search in A gives no error and no matches; B is still searched, and the account
      // is still reported as changed.
      EXPECT_EQ(search("hello it's"), 0u);
      EXPECT_EQ(changed, std::vector<std::int64_t>{account});
    } else {
      EXPECT_EQ(search_error("hello it's"), c.error);
    }
    // Only a session that survived the search is pooled; after a dropped connection or the time
    // limit it is discarded.
    EXPECT_EQ(state.sessions->holds(account), c.pooled);
    EXPECT_EQ(fake.mismatch(), "");
    // Cleared before the next case so no pooled session from this fake carries over.
    state.sessions.reset();
  }
}

TEST_F(ServerSearchDovecot, PageStepsStoreTheMatchesRealBodies) {
  const std::int64_t folder = folder_of("Bodies", 3);
  std::vector<std::int64_t> events;
  // The real steps, which fetch bodies from the server instead of storing empty ones.
  const sync::ServerSearchSteps page = sync::search_steps([&](std::int64_t id) { events.push_back(id); });
  EXPECT_EQ(rt.block_on(sync::search_server(state, "Body", std::nullopt, page)), 3u);
  EXPECT_EQ(events, std::vector<std::int64_t>{account});
  // folder_of's messages hold "Body of message N.", so this counts bodies fetched from the server,
  // not the empty ones the fake steps store.
  db::Statement bodies = conn.prepare(
      "SELECT count(*) FROM bodies JOIN message_folders USING (message_id) WHERE folder_id = ?1 AND plain LIKE "
      "'Body of message%'");
  bodies.bind(1, folder).expect_row();
  EXPECT_EQ(bodies.int64(0), 3);
}
