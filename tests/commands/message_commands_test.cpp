/*
 * Tests the message commands against a fake that stands in for the pooled session. Opening a
 * message fetches its body through ensure_body and stores it. set_flags writes the local flags,
 * sends the server-bound changes through store_flags, and queues in pending_ops whatever the
 * server hands back or what cannot yet be addressed by UID. Each test calls a command through
 * run_async, then checks the fake's records, the messages row, the queued payloads and the
 * mail-changed events.
 */
#include "commands/message_commands.hpp"

#include <gtest/gtest.h>

#include "db/bodies.hpp"
#include "support/commands_fixture.hpp"
#include "support/failure_of.hpp"
#include "support/run_async.hpp"

namespace {

using commands::FlagChange;
using testing_support::run_async;

// Stands in for the session pool: records what it was asked and stores
// what the test says the server took.
class FakeServer : public commands::MessageServer {
 public:
  // Set to state.db by the fixture's constructor; ensure_body saves the body through it, so a
  // FakeServer left with null here would fail on its first fetch.
  db::Shared* db = nullptr;
  std::vector<std::int64_t> fetched;
  std::vector<std::pair<db::Location, std::vector<FlagChange>>> stored;
  std::optional<std::string> fetch_failure;
  std::size_t accepted = 100;  // how many changes the server takes

  asio::awaitable<void> ensure_body(std::int64_t message_id, db::Location) override {
    fetched.push_back(message_id);
    // Throwing before the save leaves the message without a body, and get_message reports exactly
    // this text as its failure.
    if (fetch_failure) throw Error(*fetch_failure);
    parse::Body body;
    body.text = "fetched";
    db::save_body(*db::lock(*db), message_id, body);
    co_return;
  }
  asio::awaitable<std::vector<FlagChange>> store_flags(db::Location location, std::vector<FlagChange> changes) override {
    stored.emplace_back(location, changes);
    // The first `done` changes count as taken and the rest are returned as refused: with two
    // changes and accepted 0, both come back; with the default 100, none do.
    std::size_t done = std::min(accepted, changes.size());
    co_return std::vector<FlagChange>(changes.begin() + static_cast<std::ptrdiff_t>(done), changes.end());
  }
};

class MessageCommands : public commands_test::CommandsTest {
 protected:
  MessageCommands() { server.db = state.db.get(); }
  FakeServer server;

  // Each queued flag op as its JSON payload, then " @" and its not_before, in insertion order, so
  // a test sees both what will be replayed and from when.
  std::vector<std::string> queued_flags() {
    std::vector<std::string> out;
    db::Statement s = conn.prepare("SELECT payload, not_before FROM pending_ops WHERE kind = 'flag' ORDER BY id");
    while (s.step()) out.push_back(s.text(0) + " @" + std::to_string(s.int64(1)));
    return out;
  }
  // Three digits for unread, flagged and pinned: "010" is read, flagged and not pinned.
  std::string flags(std::int64_t id) {
    db::Statement s = conn.prepare("SELECT unread, flagged, pinned FROM messages WHERE id = ?1");
    s.bind(1, id).expect_row();
    return std::to_string(s.int64(0)) + std::to_string(s.int64(1)) + std::to_string(s.int64(2));
  }
};

TEST_F(MessageCommands, OpeningFetchesAMissingBodyOnceAndOnlyFromTheServer) {
  std::int64_t m = add_message(account, inbox, {.uid = 7});
  EXPECT_EQ(run_async(commands::get_message(state, server, m)).plain, "fetched");
  // The second open is answered from the stored body, so fetched still holds m only once.
  EXPECT_EQ(run_async(commands::get_message(state, server, m)).plain, "fetched");
  EXPECT_EQ(server.fetched, std::vector<std::int64_t>{m});

  // A local copy without a UID is answered without a body or an error.
  std::int64_t local = add_message(account, inbox, {.uid = std::nullopt});
  // No UID means nothing to fetch by: ensure_body is not called and the summary still comes back.
  EXPECT_EQ(run_async(commands::get_message(state, server, local)).summary.id, local);
  EXPECT_EQ(server.fetched.size(), 1u);

  std::int64_t failing = add_message(account, inbox, {.uid = 8});
  server.fetch_failure = "This message is no longer on the server.";
  EXPECT_EQ(testing_support::failure_of([&] { run_async(commands::get_message(state, server, failing)); }),
            "This message is no longer on the server.");
}

TEST_F(MessageCommands, FlagsGoToTheServerInOrderAndWhatItRefusesIsQueued) {
  std::int64_t m = add_message(account, inbox, {.uid = 9});
  run_async(commands::set_flags(state, server, events, m, false, true, std::nullopt));
  EXPECT_EQ(flags(m), "010");
  ASSERT_EQ(server.stored.size(), 1u);
  EXPECT_EQ(server.stored[0].first, (db::Location{account, "INBOX", 9}));
  EXPECT_EQ(server.stored[0].second, (std::vector<FlagChange>{{"\\Seen", true}, {"\\Flagged", true}}));
  EXPECT_TRUE(queued_flags().empty());
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{account});

  // The server refuses \Seen: both changes wait for the next round.
  server.accepted = 0;
  run_async(commands::set_flags(state, server, events, m, true, false, std::nullopt));
  EXPECT_EQ(flags(m), "100");
  EXPECT_EQ(queued_flags(), (std::vector<std::string>{
                                "{\"flag\":\"\\\\Seen\",\"on\":false,\"srcPath\":\"INBOX\",\"uid\":9} @0",
                                "{\"flag\":\"\\\\Flagged\",\"on\":false,\"srcPath\":\"INBOX\",\"uid\":9} @0"}));
}

TEST_F(MessageCommands, PinningAndNoChangeStayLocal) {
  std::int64_t m = add_message(account, inbox, {.uid = 3});
  // Pinning is local only: nothing reaches store_flags or the queue, yet each call, even one with
  // all three arguments absent, emits a mail-changed for the account.
  run_async(commands::set_flags(state, server, events, m, std::nullopt, std::nullopt, true));
  EXPECT_EQ(flags(m), "101");
  run_async(commands::set_flags(state, server, events, m, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(flags(m), "101");
  EXPECT_TRUE(server.stored.empty());
  EXPECT_TRUE(queued_flags().empty());
  EXPECT_EQ(events.mail_changed(), (std::vector<std::int64_t>{account, account}));

}

TEST_F(MessageCommands, FlagsOfAMessageBeingMovedWaitForItsNewPlace) {
  // Its move has not reached the server: the message has no UID yet. The
  // change is queued by message (the replay waits for the UID), not lost.
  std::int64_t moving = add_message(account, inbox, {.uid = std::nullopt});
  // Without a UID the ops are keyed by messageId instead of srcPath and uid, store_flags is never
  // called, and the event carries account 0.
  run_async(commands::set_flags(state, server, events, moving, false, true, std::nullopt));
  EXPECT_EQ(flags(moving), "010");
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{0});
  EXPECT_TRUE(server.stored.empty());
  const std::string id = std::to_string(moving);
  EXPECT_EQ(queued_flags(), (std::vector<std::string>{
                                "{\"flag\":\"\\\\Seen\",\"messageId\":" + id + ",\"on\":true} @0",
                                "{\"flag\":\"\\\\Flagged\",\"messageId\":" + id + ",\"on\":true} @0"}));

  // Pinning stays local, and a message that is gone queues nothing.
  run_async(commands::set_flags(state, server, events, moving, std::nullopt, std::nullopt, true));
  // An id with no row adds no op, but the call still emits a mail-changed with 0, making three in
  // all.
  run_async(commands::set_flags(state, server, events, 999999, true, std::nullopt, std::nullopt));
  EXPECT_EQ(queued_flags().size(), 2u);
  EXPECT_EQ(events.mail_changed(), (std::vector<std::int64_t>{0, 0, 0}));
}

}  // namespace
