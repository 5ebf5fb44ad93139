/*
 * Tests the per-account settings store and two features built on it: learning an account's
 * authentication server from the id= field of the authentication headers of its messages, and
 * setting the focused flag on all of one sender's messages. The fixture's checks helper fills a
 * folder with batches of messages that carry a given header text. Each test then reads results
 * back through db::get_setting or through count queries on the same connection.
 */
#include "db/settings.hpp"

#include <gmock/gmock.h>

#include "support/store_fixture.hpp"

namespace {

using store_test::StoreTest;
using testing::HasSubstr;

class Settings : public StoreTest {
 protected:
  // Inserts n messages into one folder, all with the same authentication header text, inside one
  // transaction that is committed once at the end; n may be zero.
  void checks(std::int64_t account, std::int64_t folder, int n, const std::string& auth) {
    db::Transaction batch(conn);
    for (int i = 0; i < n; ++i) add_message(account, folder, {.auth = auth});
    batch.commit();
  }
};

TEST_F(Settings, GetSetDelete) {
  EXPECT_EQ(db::get_setting(conn, "theme"), std::nullopt);
  // An empty value is a stored value, distinct from a missing key, which reads back as nullopt.
  db::set_setting(conn, "theme", "");
  EXPECT_EQ(db::get_setting(conn, "theme"), "");
  db::set_setting(conn, "theme", "dark");
  EXPECT_EQ(db::get_setting(conn, "theme"), "dark");
  db::delete_setting(conn, "theme");
  EXPECT_EQ(db::get_setting(conn, "theme"), std::nullopt);
  // The learning tests below read and write the learned server under this per-account key.
  EXPECT_EQ(db::auth_server_key(3), "auth_server_3");
}

TEST_F(Settings, LearnAuthServer) {
  struct Case {
    const char* name;
    // s and t count messages naming mx.s and mx.t; without_id counts messages whose header has no
    // id= field at all.
    int s, t, without_id;
    std::optional<std::string> expected;
  } cases[] = {
      {"49 alone", 49, 0, 0, std::nullopt},
      {"50 alone", 50, 0, 0, "mx.s"},
      {"80 of 100", 80, 20, 0, "mx.s"},
      {"79 of 100", 79, 21, 0, std::nullopt},
      {"checks without id count in the total", 80, 0, 21, std::nullopt},
      {"and never as a candidate", 0, 0, 60, std::nullopt},
  };
  // The cases pin two thresholds: at least 50 messages name the server, and they make up at least
  // 80 percent of all checked messages. So 80 of 80+20 passes, 79 of 79+21 fails, and 80 of 80+21
  // fails because messages without an id still count in the total.
  for (const Case& c : cases) {
    // Each case gets a fresh account, so counts from earlier cases never mix in.
    std::int64_t acc = add_account(std::string(c.name) + "@x.org");
    std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
    checks(acc, inbox, c.s, "id=mx.s;dmarc=pass");
    checks(acc, inbox, c.t, "ID=mx.t;dkim=pass");  // LIKE ignores the case of "id="
    checks(acc, inbox, c.without_id, "dmarc=pass");
    bool changed = db::learn_auth_server(conn, acc);
    EXPECT_EQ(changed, c.expected.has_value()) << c.name;
    EXPECT_EQ(db::get_setting(conn, db::auth_server_key(acc)), c.expected) << c.name;
    // A second call with nothing new reports no change, whether or not a server was learned.
    EXPECT_FALSE(db::learn_auth_server(conn, acc)) << c.name;
  }
}

TEST_F(Settings, LearnedServerIsRemovedAgain) {
  std::int64_t acc = add_account("a@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  checks(acc, inbox, 79, "id=mx.s;dmarc=pass");
  checks(acc, inbox, 21, "id=mx.t;dmarc=pass");
  // A server stored earlier but now named by only 79 of 100 messages falls below the share, so
  // learning reports a change and removes the setting.
  db::set_setting(conn, db::auth_server_key(acc), "mx.s");
  EXPECT_TRUE(db::learn_auth_server(conn, acc));
  EXPECT_EQ(db::get_setting(conn, db::auth_server_key(acc)), std::nullopt);
  // An unknown account id raises Error rather than returning false.
  EXPECT_THROW(db::learn_auth_server(conn, 999), Error);
}

TEST_F(Settings, GmailLearnsAtOnce) {
  AccountSettings gmail;
  gmail.oauth = true;
  std::int64_t acc = db::insert_account(conn, "g@gmail.com", "G", "gmail", gmail);
  // An oauth account of this provider gets the fixed server at once, with no messages to count.
  EXPECT_TRUE(db::learn_auth_server(conn, acc));
  EXPECT_EQ(db::get_setting(conn, db::auth_server_key(acc)), std::string(kGmailAuthServer));
  EXPECT_FALSE(db::learn_auth_server(conn, acc));
}

TEST_F(Settings, SenderFocus) {
  std::int64_t acc = add_account("a@x.org");
  std::int64_t other = add_account("b@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t archive = add_folder(acc, "Archive", "archive");
  std::int64_t first = 0;
  // Thirty messages from one address, alternating between archive (even i, so the first one) and
  // inbox.
  for (int i = 0; i < 30; ++i) {
    std::int64_t id = add_message(acc, i % 2 ? inbox : archive, {.from = "News@x.org"});
    if (!first) first = id;
  }
  // The same address in another letter case, and the same address in another account: the totals
  // of 30 below show that neither is touched, so matching is exact and per account.
  add_message(acc, inbox, {.from = "news@x.org"});
  add_message(other, add_folder(other, "INBOX", "inbox"), {.from = "News@x.org"});
  EXPECT_EQ(db::set_sender_focus(conn, first, false), "News@x.org");
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE focused = 0"), 30);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE focused = 0 AND account_id = " + std::to_string(acc)), 30);
  // An address that indexes as no word still reaches every message of it.
  std::int64_t odd = add_message(acc, inbox, {.from = "!!!"});
  add_message(acc, archive, {.from = "!!!"});
  EXPECT_EQ(db::set_sender_focus(conn, odd, false), "!!!");
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE focused = 0"), 32);
  // Records the query plans of the call; the lookup must use the sender index on address and
  // account, not the thread or date indexes.
  std::string p = plans_of([&] { db::set_sender_focus(conn, first, true); });
  EXPECT_THAT(p, HasSubstr("USING INDEX qm_messages_by_sender (from_address=? AND account_id=?)"));
  EXPECT_THAT(p, testing::Not(HasSubstr("messages_by_thread_key")));
  EXPECT_THAT(p, testing::Not(HasSubstr("messages_by_date")));
  // A message id that does not exist surfaces the store's no-rows error.
  EXPECT_THAT([&] { db::set_sender_focus(conn, 9999, true); },
              testing::ThrowsMessage<Error>(testing::StrEq("Query returned no rows")));
}

}  // namespace
