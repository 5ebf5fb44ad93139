// Opening a message and setting its flags through the pooled session: the
// body comes from Dovecot once, also for a message the pooled session has
// not heard of yet, and the flags reach the server's copy.

#include "commands/pooled_message_server.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "db/bodies.hpp"
#include "support/desktop_fakes.hpp"
#include "support/failure_of.hpp"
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

// A folder renumbered on the server (another UIDVALIDITY than the stored
// one) may give a stored UID to another message: nothing is fetched under
// it, on a new session or on one that kept the folder selected.
TEST_F(PooledMessageServerTest, AFolderRenumberedSinceItWasStoredGivesNoOtherMessagesBody) {
  for (const bool kept_selected : {false, true}) {
    SCOPED_TRACE(kept_selected ? "the session kept the folder selected" : "a new session");
    if (!kept_selected) {
      ASSERT_FALSE(state.sessions->holds(account));
    }
    const SyncedFolder folder = synced_folder();
    const std::int64_t first = appended_message(folder, test_message("<first@example.org>", "First"));
    const std::int64_t second = appended_message(folder, test_message("<second@example.org>", "Second"));
    if (kept_selected) {
      rt.block_on(commands::get_message(state, messages, first));
      ASSERT_TRUE(state.sessions->holds(account));
    }
    conn.prepare("UPDATE folders SET uid_validity = uid_validity + 1 WHERE id = ?1").bind_all(folder.id).run();
    EXPECT_EQ(failure_of([&] { rt.block_on(commands::get_message(state, messages, second)); }),
              "This message is no longer on the server.");
    EXPECT_FALSE(db::has_body(conn, second));
  }
}

// The pooled session keeps the folder of the last message it fetched
// selected, and a server tells a session what changed in its folder only
// when it asks. The other session (the sync's) has seen the change and the
// store holds the message's header; opening it then asks the pooled session.
TEST_F(PooledMessageServerTest, OpeningAMessageTheFolderGainedOrLostSinceThePooledSessionLookedAtIt) {
  enum class Change { appended, written_to_maildir, expunged };
  struct Case {
    const char* name;
    Change change;
    const char* failure;  // "(no failure)": the message opens with its body
  };
  const Case cases[] = {
      {"appended by another client", Change::appended, "(no failure)"},
      {"written into the folder's maildir", Change::written_to_maildir, "(no failure)"},
      {"expunged by another client", Change::expunged, "The server did not send this message. Try again later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncedFolder folder = synced_folder();
    const std::int64_t first = appended_message(folder, test_message("<first@example.org>", "First"));
    std::int64_t other = 0;
    if (c.change == Change::expunged) other = appended_message(folder, test_message("<gone@example.org>", "Gone"));
    // The pooled session selects the folder and is kept with it selected.
    rt.block_on(commands::get_message(state, messages, first));
    ASSERT_TRUE(state.sessions->holds(account));

    switch (c.change) {
      case Change::appended:
        other = appended_message(folder, test_message("<new@example.org>", "New"));
        break;
      case Change::written_to_maildir: {
        server->store(testing_support::Dovecot::user,
                      {{folder.path, "From: ann@example.org\nSubject: New\nMessage-ID: <new@example.org>\n\nHello.\n",
                        false, static_cast<long long>(std::time(nullptr))}});
        // The other session reads the folder and learns the new UID.
        const std::vector<ServerMessage> contents = rt.block_on(folder_contents(probe, folder.path));
        ASSERT_EQ(contents.size(), 2u);
        Msg m;
        m.uid = contents.back().uid;
        other = add_message(account, folder.id, m);
        break;
      }
      case Change::expunged: {
        const std::uint32_t uid = db::location(conn, other)->uid;
        rt.block_on(set_flag(probe, folder.path, uid, "\\Deleted", true));
        rt.block_on([](imap::Session& s, std::uint32_t u) -> asio::awaitable<void> {
          co_await s.uid_expunge(std::to_string(u));
        }(probe, uid));
        break;
      }
    }

    MessageDetail detail;
    EXPECT_EQ(failure_of([&] { detail = rt.block_on(commands::get_message(state, messages, other)); }), c.failure);
    EXPECT_EQ(db::has_body(conn, other), c.change != Change::expunged);
    if (c.change != Change::expunged) {
      EXPECT_NE(detail.plain.find("Hello."), std::string::npos) << detail.plain;
    }
  }
}
