// Opening a message and setting its flags through the pooled session: the
// body comes from Dovecot once, and the flags reach the server's copy.

#include "commands/pooled_message_server.hpp"

#include <gtest/gtest.h>

#include "db/bodies.hpp"
#include "support/desktop_fakes.hpp"
#include "support/pooled_dovecot.hpp"

using namespace testing_support;

namespace {

class PooledMessageServerTest : public sync_test::PooledDovecotTest {
 protected:
  commands::PooledMessageServer messages{state};
  RecordingEvents events;

  ServerMessage on_server(const std::string& path) {
    auto contents = rt.block_on(folder_contents(probe, path));
    EXPECT_EQ(contents.size(), 1u);
    return contents.empty() ? ServerMessage{} : contents.front();
  }
};

}  // namespace

TEST_F(PooledMessageServerTest, OpeningFetchesTheBodyOnceAndFlagsReachTheServer) {
  std::string path;
  const std::int64_t message = stored_message(test_message("<open@example.org>", "Opened"), &path);
  EXPECT_FALSE(db::has_body(conn, message));

  MessageDetail detail = rt.block_on(commands::get_message(state, messages, message));
  EXPECT_EQ(detail.summary.id, message);
  EXPECT_TRUE(db::has_body(conn, message));
  EXPECT_FALSE(on_server(path).has("\\Seen"));  // the body is read without marking it

  rt.block_on(commands::set_flags(state, messages, events, message, false, true, std::nullopt));
  ServerMessage copy = on_server(path);
  EXPECT_TRUE(copy.has("\\Seen"));
  EXPECT_TRUE(copy.has("\\Flagged"));

  rt.block_on(commands::set_flags(state, messages, events, message, std::nullopt, false, std::nullopt));
  EXPECT_FALSE(on_server(path).has("\\Flagged"));
}
