// The commands' message source and "save message" through the real fetcher:
// the bytes come from Dovecot, found by the message's stored placement.

#include "commands/server_raw_fetcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/desktop_fakes.hpp"
#include "support/pooled_dovecot.hpp"

using namespace testing_support;

namespace {

class ServerRawFetcherTest : public sync_test::PooledDovecotTest {
 protected:
  commands::ServerRawFetcher fetcher{state};
};

}  // namespace

TEST_F(ServerRawFetcherTest, SourceAndSavedFileAreTheServersBytes) {
  const std::string text = test_message("<source@example.org>", "Source \xC3\xA9");
  const std::int64_t message = stored_message(text);
  EXPECT_EQ(rt.block_on(commands::message_source(fetcher, message)), text);

  ScriptedDialogs dialogs;
  dialogs.save_answer = dir.file("saved.eml");
  EXPECT_TRUE(rt.block_on(commands::save_message(fetcher, dialogs, message, "Source.eml")));
  std::ifstream in(*dialogs.save_answer, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), text);
}
