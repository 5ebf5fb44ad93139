// A flag change made while the message's move waits for the server, carried
// out by the replay against Dovecot: the flags end on the moved message.

#include <gtest/gtest.h>

#include "actions/actions.hpp"
#include "commands/message_commands.hpp"
#include "commands/pooled_message_server.hpp"
#include "db/bodies.hpp"
#include "support/desktop_fakes.hpp"
#include "support/pooled_dovecot.hpp"
#include "sync/replay.hpp"

using namespace testing_support;

namespace {

class FlagsDuringAMove : public sync_test::PooledDovecotTest {
 protected:
  std::int64_t synced_folder(const std::string& path) {
    rt.block_on(create_folder(probe, path));
    auto box = rt.block_on([](imap::Session& s, std::string p) -> asio::awaitable<imap::Mailbox> {
      co_return co_await s.select(p);
    }(probe, path));
    return add_synced_folder(path, *box.uid_validity);
  }
  std::int64_t pending() { return count("SELECT count(*) FROM pending_ops"); }

  RecordingEvents events;
  commands::PooledMessageServer server{state};
};

}  // namespace

TEST_F(FlagsDuringAMove, ReplayPutsTheFlagsOnTheMovedMessage) {
  std::string source;
  const std::int64_t message = stored_message(test_message("<moving@example.org>"), &source);
  const std::int64_t destination_id = synced_folder("Moved");
  const std::int64_t move = *actions::move_to_folder(*state.db, message, destination_id, now());

  // Read and flagged while the move is held back for undo.
  rt.block_on(commands::set_flags(state, server, events, message, false, true, std::nullopt));
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{0});
  EXPECT_EQ(pending(), 3);

  imap::Session session = rt.block_on(imap::connect_with(settings, password, state.sessions->options()));
  // The move is not due yet: the flag changes wait without counting a failure.
  rt.block_on(sync::run_ops(state, account, session));
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE attempts > 0"), 0);
  EXPECT_EQ(pending(), 3);

  conn.prepare("UPDATE pending_ops SET not_before = 0 WHERE id = ?1").bind(1, move).run();
  rt.block_on(sync::run_ops(state, account, session));
  EXPECT_EQ(pending(), 0);
  const std::vector<ServerMessage> moved = rt.block_on(folder_contents(probe, "Moved"));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].has("\\Seen"));
  EXPECT_TRUE(moved[0].has("\\Flagged"));
  EXPECT_TRUE(rt.block_on(folder_contents(probe, source)).empty());
  EXPECT_EQ(db::location(conn, message), (db::Location{account, "Moved", moved[0].uid}));
}
