// The raw source of a stored message, fetched again from Dovecot through the
// session pool, and from a scripted server for answers Dovecot never sends.

#include <gtest/gtest.h>

#include "support/failure_of.hpp"
#include "support/fake_imap.hpp"
#include "support/loopback_listener.hpp"
#include "support/pooled_dovecot.hpp"
#include "sync/raw_fetch.hpp"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class RawFetch : public sync_test::PooledDovecotTest {
 protected:
  std::string fetch(std::int64_t message) { return rt.block_on(sync::fetch_raw(state, message)); }
  std::string fetch_error(std::int64_t message) {
    return failure_of([&] { fetch(message); });
  }
};

}  // namespace

TEST_F(RawFetch, GivesTheServersBytesAndLeavesTheMessageUnread) {
  std::string path;
  const std::string text = test_message("<raw@example.org>", "Raw \xC3\xA9 bytes");
  const std::int64_t message = stored_message(text, &path);
  const std::int64_t other = stored_message(test_message("<other@example.org>"));
  const int logins = server->logins(Dovecot::user);
  EXPECT_EQ(fetch(message), text);
  EXPECT_EQ(fetch(other), test_message("<other@example.org>"));
  EXPECT_EQ(server->logins(Dovecot::user, logins + 1), logins + 1);  // the second borrowed the pooled session
  auto contents = rt.block_on(folder_contents(probe, path));
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_FALSE(contents[0].has("\\Seen"));
}

TEST_F(RawFetch, MessagesWithoutAPlaceOnTheServer) {
  std::string path;
  const std::int64_t message = stored_message(test_message("<gone@example.org>"), &path);
  const int logins = server->logins(Dovecot::user);
  // Moved locally, its move still queued: no UID, and no connection made.
  Msg local;
  local.uid = std::nullopt;
  const std::int64_t moving = add_message(account, add_folder(account, "Elsewhere"), local);
  EXPECT_EQ(fetch_error(moving), "This message is still being moved. Try again in a moment.");
  // Never stored, or deleted for good: gone, not moving.
  EXPECT_EQ(fetch_error(987654), "This message no longer exists.");
  EXPECT_EQ(server->logins(Dovecot::user), logins);

  // Deleted by another client: the session goes back to the pool.
  rt.block_on([](imap::Session& s, std::string p) -> asio::awaitable<void> {
    co_await s.select(p);
    imap::expect_ok(co_await s.uid_store("1:*", true, "\\Deleted"));
    imap::expect_ok(co_await s.expunge());
  }(probe, path));
  EXPECT_EQ(fetch_error(message), "This message is no longer on the server.");
  EXPECT_TRUE(state.sessions->holds(account));

  // The folder made again: a new UIDVALIDITY, and UID 1 is another message.
  rt.block_on(delete_folder(probe, path));
  rt.block_on(create_folder(probe, path));
  rt.block_on(append_message(probe, path, test_message("<stranger@example.org>")));
  EXPECT_EQ(fetch_error(message), "This message is no longer on the server.");

  // The folder gone: the SELECT fails and the session is dropped.
  rt.block_on(delete_folder(probe, path));
  EXPECT_EQ(fetch_error(message).rfind("no response: code: None, info: Mailbox doesn't exist", 0), 0u);
  EXPECT_FALSE(state.sessions->holds(account));
}

TEST_F(RawFetch, TakesOnlyTheAnswerForTheRequestedUid) {
  // A flag change pushed for another message, and one without a UID, arrive
  // before the answer asked for.
  FakeImap fake({"S: * OK ready", "C: A1 LOGIN \"me\" \"pw\"", "S: A1 OK signed in", "C: A2 SELECT \"INBOX\"",
                 "S: * 2 EXISTS", "S: A2 OK [READ-WRITE] done", "C: A3 UID FETCH 7 (UID BODY.PEEK[])",
                 "S: * 1 FETCH (UID 6 BODY[] {5}", "S: wrong)", "S: * 1 FETCH (FLAGS (\\Seen))",
                 "S: * 2 FETCH (UID 7 BODY[] {5}", "S: right)", "S: A3 OK done"});
  imap::ConnectOptions options;
  options.client.inactivity = 10s;
  const ServerSettings plain{"127.0.0.1", fake.port(), Security::none, "me"};
  state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<OneServerDirectory>(plain, Secret::password("pw")), options);
  Msg m;
  m.uid = 7;
  const std::int64_t message = add_message(account, add_folder(account, "INBOX", "inbox"), m);
  EXPECT_EQ(fetch(message), "right");
  EXPECT_EQ(fake.mismatch(), "");
}

TEST_F(RawFetch, AServerThatRefusesTheConnectionIsNamed) {
  const std::int64_t message = stored_message(test_message("<refused@example.org>"));
  ServerSettings closed = settings;
  closed.host = "127.0.0.1";
  const testing_support::RefusingPort nobody;
  closed.port = nobody.port();
  state.sessions = std::make_shared<sync::SessionPool>(std::make_shared<OneServerDirectory>(closed, password),
                                                       imap::ConnectOptions{});
  EXPECT_EQ(fetch_error(message), "Could not connect to the incoming mail server 127.0.0.1 on port " +
                                      std::to_string(closed.port) +
                                      ". Check the server name, the port and the encryption. (Connection refused)");
}
