/*
 * Tests the sender block list. entry_for turns an address into a stored entry, and is_blocked
 * checks an address against entries. block_sender, run on the ActionsTest fixture, adds the
 * sender's entry to the "blocked_senders" setting as a JSON array and moves that sender's inbox
 * mail to the junk folder. It returns the queued operation ids and the accounts touched.
 */
#include <gtest/gtest.h>

#include "support/actions_fixture.hpp"
#include "blocked/blocked.hpp"
#include "db/settings.hpp"
#include "support/failure_of.hpp"

using testing_support::failure_of;

namespace {

TEST(BlockedEntries, EntryForASender) {
  struct Case {
    std::string address;
    bool whole_domain;
    std::optional<std::string> entry;
  };
  const std::vector<Case> cases = {
      {"Bob@Example.COM", false, "bob@example.com"},
      {"  bob@example.com\t", true, "@example.com"},
      {"ÉMILE@Exemple.fr", false, "émile@exemple.fr"},
      {"no-at-sign", false, std::nullopt},
      {"trailing@", true, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(blocked::entry_for(c.address, c.whole_domain), c.entry);
  }
}

TEST(BlockedEntries, WhatAnEntryCovers) {
  const std::vector<std::string> entries = {"bob@example.com", "@spam.example"};
  struct Case {
    const char* address;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"bob@example.com", true},        {"BOB@Example.com ", true},      {"bob@example.org", false},
      {"alice@example.com", false},     {"x@spam.example", true},        {"x@mail.spam.example", true},
      {"x@notspam.example", false},     {"x@spam.example.org", false},   {"spam.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(blocked::is_blocked(entries, c.address), c.blocked);
  }
}

class BlockSender : public actions_test::ActionsTest {
 protected:
  std::vector<std::string> stored() { return blocked::list(conn); }
  // uid defaults to 0. Passing std::nullopt stores the message without a uid, which the later
  // tests use for mail whose earlier move has not finished.
  std::int64_t from(const std::string& sender, std::optional<std::uint32_t> uid = 0,
                    std::optional<std::int64_t> folder = std::nullopt) {
    return add_message(account, folder.value_or(inbox), {.uid = uid, .from = sender});
  }
};

// A stored value that is not a JSON array of strings reads as an empty list, and the next block
// overwrites it with a one-entry array.
TEST_F(BlockSender, UnreadableListsReadAsEmpty) {
  for (const char* value : {"not json", "{\"a\":1}", "[\"a@b\", 3]"}) {
    SCOPED_TRACE(value);
    db::set_setting(conn, "blocked_senders", value);
    EXPECT_TRUE(stored().empty());
  }
  const std::int64_t id = from("bob@example.com");
  blocked::block_sender(shared, id, false);
  EXPECT_EQ(*db::get_setting(conn, "blocked_senders"), "[\"bob@example.com\"]");
}

TEST_F(BlockSender, MovesTheSendersInboxMailToJunkAndKeepsOneEntry) {
  const std::int64_t first = from("Bob@Example.com");
  const std::int64_t second = from("bob@example.com");
  const std::int64_t archived = from("bob@example.com", 2, archive);
  const std::int64_t other = from("bobby@example.com");

  // The match ignores case, so both inbox messages move. The archived one stays put, and "bobby"
  // is a different sender.
  const blocked::Blocked result = blocked::block_sender(shared, first, false);
  EXPECT_EQ(result.op_ids.size(), 2u);
  EXPECT_EQ(result.accounts, (std::vector<std::int64_t>{account}));
  EXPECT_EQ(where(first).folder, junk);
  EXPECT_EQ(where(second).folder, junk);
  EXPECT_EQ(where(archived).folder, archive);
  EXPECT_EQ(where(other).folder, inbox);
  for (std::int64_t op_id : result.op_ids) EXPECT_GT(op(op_id).not_before, 1000);  // the undo hold from now

  // Again, after more mail arrived: one entry, the new mail moved.
  const std::int64_t later = from("BOB@example.com");
  // Blocking the same sender again adds no second entry and queues only the newly arrived message.
  const blocked::Blocked again = blocked::block_sender(shared, later, false);
  EXPECT_EQ(again.op_ids.size(), 1u);
  EXPECT_EQ(stored(), (std::vector<std::string>{"bob@example.com"}));
}

// '_' and '%' in the address must match literally, so "firstXlast" stays in the inbox.
TEST_F(BlockSender, AddressesWithLikeWildcardsAreFoundLiterally) {
  const std::int64_t underscore = from("first_last@example.com");
  const std::int64_t lookalike = from("firstXlast@example.com");
  const std::int64_t percent = from("100%off@deals.example");
  EXPECT_EQ(blocked::block_sender(shared, underscore, false).op_ids.size(), 1u);
  EXPECT_EQ(where(underscore).folder, junk);
  EXPECT_EQ(where(lookalike).folder, inbox);
  EXPECT_EQ(blocked::block_sender(shared, percent, false).op_ids.size(), 1u);
  EXPECT_EQ(where(percent).folder, junk);
}

TEST_F(BlockSender, WholeDomainSkipsWhatCannotMoveAndLeavesLookalikes) {
  const std::int64_t at_domain = from("a@example.com");
  // A message without a uid cannot be moved yet, so it is skipped and no operation is queued for
  // it.
  const std::int64_t waiting = from("b@example.com", std::nullopt);  // its earlier move is still pending
  const std::int64_t lookalike = from("c@badexample.com");
  const blocked::Blocked result = blocked::block_sender(shared, at_domain, true);
  EXPECT_EQ(result.op_ids.size(), 1u);
  EXPECT_EQ(where(at_domain).folder, junk);
  EXPECT_EQ(where(waiting).folder, inbox);
  EXPECT_EQ(where(lookalike).folder, inbox);
  EXPECT_EQ(stored(), (std::vector<std::string>{"@example.com"}));
}

TEST_F(BlockSender, RefusalsAndAccountsWithoutJunk) {
  const std::int64_t no_sender = from("undisclosed");
  EXPECT_EQ(failure_of([&] { blocked::block_sender(shared, no_sender, false); }),
            "This message has no sender address to block.");
  // An unknown message id fails with the database's own no-rows text, and nothing is stored.
  EXPECT_EQ(failure_of([&] { blocked::block_sender(shared, 987654, false); }), "Query returned no rows");
  EXPECT_TRUE(stored().empty());

  // Changing the junk folder's role to 'custom' leaves the account with no junk folder. The entry
  // is still saved, but nothing is moved and no operation is queued.
  conn.exec("UPDATE folders SET role = 'custom' WHERE id = " + std::to_string(junk));
  const std::int64_t id = from("eve@example.net");
  const blocked::Blocked result = blocked::block_sender(shared, id, false);
  EXPECT_TRUE(result.op_ids.empty());
  EXPECT_EQ(where(id).folder, inbox);
  EXPECT_EQ(stored(), (std::vector<std::string>{"eve@example.net"}));
}

}  // namespace
