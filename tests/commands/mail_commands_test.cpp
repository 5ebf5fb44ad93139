/*
 * Exercises the mail commands against the fixture's database. Each test calls a `commands::`
 * function with the shared `state`, the `events` recorder and the `waker`. It then checks rows
 * through `where` and `count`, the recorded mail-changed announcements, and the waker's wake-ups:
 * `later` holds accounts and a delay in seconds, `now` holds accounts woken at once. The tests
 * cover list paging and filters, moves with their delayed hand-over and Undo, deletes in Trash,
 * sweeps, snooze, categories, favourites, mark-read and sender focus.
 */
#include "commands/mail_commands.hpp"

#include <gtest/gtest.h>

#include "db/queue.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "support/commands_fixture.hpp"
#include "support/failure_of.hpp"

namespace {

class MailCommands : public commands_test::CommandsTest {
 protected:
  // The date is 1000 + uid, so a higher uid is a later message; the sender defaults to one fixed
  // address.
  std::int64_t message(std::int64_t folder, std::uint32_t uid, const std::string& from = "ann@example.org") {
    return add_message(account, folder, {.uid = uid, .date = 1000 + uid, .from = from});
  }
  // Counts the queued operations of one kind; `kind` is pasted into the SQL text as written.
  std::int64_t pending(const std::string& kind) {
    return count("SELECT count(*) FROM pending_ops WHERE kind = '" + kind + "'");
  }
};

TEST_F(MailCommands, ListsCapThePageAndRefuseUnknownFilters) {
  {
    db::Transaction t(conn);
    for (std::uint32_t uid = 1; uid <= 505; ++uid) message(inbox, uid);
    t.commit();
  }
  // Asking for 1000 yields 500, so the page is capped there; offset 500 then leaves the last 5 of
  // 505.
  EXPECT_EQ(commands::list_messages(state, inbox, std::nullopt, 1000, 0, std::nullopt).size(), 500u);
  EXPECT_EQ(commands::list_messages(state, inbox, std::nullopt, 1000, 500, std::nullopt).size(), 5u);
  EXPECT_EQ(commands::list_messages(state, db::all_inboxes, std::nullopt, 10, 0, std::nullopt).size(), 10u);
  // An unknown filter text fails with `commands::unknown_filter` even on the all-inboxes view.
  EXPECT_EQ(testing_support::failure_of(
                [&] { commands::list_messages(state, db::all_inboxes, std::nullopt, 10, 0, "bogus"); }),
            commands::unknown_filter);
  EXPECT_EQ(commands::list_messages(state, inbox, std::nullopt, 10, 0, "flagged").size(), 0u);
  EXPECT_TRUE(commands::list_pinned(state, inbox, std::nullopt).empty());
  // Listing announces nothing.
  EXPECT_TRUE(events.events.empty());
}

TEST_F(MailCommands, MoveUsesTheFolderFirstAndAnnouncesEachAccountOnce) {
  // An empty id list gives no operations, no announcement and no wake-up.
  EXPECT_TRUE(commands::move_messages(state, events, waker, {}, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(waker.later.empty());

  std::int64_t a = message(inbox, 1), b = message(inbox, 2), c = message(inbox, 3);
  // With neither a folder id nor a role, the move fails before anything happens.
  EXPECT_EQ(testing_support::failure_of(
                [&] { commands::move_messages(state, events, waker, {a}, std::nullopt, std::nullopt); }),
            "No destination folder given.");
  // The folder id `archive` wins over the role "trash", and each message gets its own operation.
  std::vector<std::int64_t> ops = commands::move_messages(state, events, waker, {a, b}, archive, "trash");
  EXPECT_EQ(ops.size(), 2u);
  EXPECT_EQ(where(a).folder, archive);
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{account});
  ASSERT_EQ(waker.later.size(), 1u);
  // One delayed wake-up for the account, 13 s later: the default notice of 10 s plus 3.
  EXPECT_EQ(waker.later[0], (std::pair<std::vector<std::int64_t>, std::int64_t>{{account}, 13}));

  // Already there: no operation.
  EXPECT_TRUE(commands::move_messages(state, events, waker, {a}, archive, std::nullopt).empty());
  // With no folder id, the role "junk" picks the junk folder.
  EXPECT_EQ(commands::move_messages(state, events, waker, {c}, std::nullopt, "junk").size(), 1u);
  EXPECT_EQ(where(c).folder, junk);
}

// The page offers a move's Undo for the undo delay (at least 7 s) from the
// moment the answer arrives. The server may see the move only after that,
// with 2 s for the answer's trip and a last-moment Undo's: at the latest
// moment the notice can still be shown the move is not due, and the round
// the wake-up starts finds it due. The clock is the queue's own `now`.
TEST_F(MailCommands, AMoveReachesTheServerOnlyOnceItsUndoIsNoLongerOffered) {
  struct Case {
    std::optional<std::string> undo_seconds;
    std::int64_t notice_seconds;  // how long the page shows the Undo notice
  };
  // Unset or unreadable values give a 10 s notice. Values below 7 are raised to 7, and values up
  // to 86400 are kept.
  const Case cases[] = {
      {std::nullopt, 10}, {"10", 10}, {"30", 30}, {"5", 7}, {"0", 7}, {"7", 7}, {"86400", 86400},
      // A text the page would read otherwise counts as unset on both sides:
      // over a day, hexadecimal, an exponent, blanks, a fraction, a sign.
      {"86401", 10}, {"0x1e", 10}, {"1e2", 10}, {"", 10}, {"not a number", 10}, {"7.5", 10}, {"-3", 10}, {" 30 ", 10},
  };
  std::uint32_t uid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.undo_seconds.value_or("unset"));
    {
      // The lock is held only inside this block, so it is released before `move_messages` runs.
      auto guard = db::lock(state);
      if (c.undo_seconds) db::set_setting(*guard, "undo_seconds", *c.undo_seconds);
      else guard->exec("DELETE FROM settings WHERE key = 'undo_seconds'");
    }
    waker.later.clear();
    const std::int64_t id = message(inbox, uid++);
    const std::int64_t before = now();
    const std::vector<std::int64_t> ops = commands::move_messages(state, events, waker, {id}, std::nullopt, "archive");
    const std::int64_t after = now();
    ASSERT_EQ(ops.size(), 1u);
    auto due_at = [&](std::int64_t when) {
      auto guard = db::lock(state);
      for (const db::Op& op : db::due_ops(*guard, account, when))
        if (op.id == ops[0]) return true;
      return false;
    };
    // The notice is shown from `after` at the earliest; its last moment, plus
    // the trips, is still before the hand-over.
    EXPECT_FALSE(due_at(before + c.notice_seconds + 1));
    ASSERT_EQ(waker.later.size(), 1u);
    EXPECT_TRUE(due_at(after + waker.later[0].second));
    // The wake delay is the notice plus 3, so "5" gives 7 + 3 = 10.
    EXPECT_EQ(waker.later[0].second, c.notice_seconds + 3);
    // Taking the move back returns 1 for the one operation undone.
    EXPECT_EQ(commands::undo_moves(state, events, ops), 1u);
  }
}

TEST_F(MailCommands, TheFirstFailureStopsWithoutEventOrWakeUp) {
  std::int64_t m1 = message(inbox, 1), m2 = message(inbox, 2), m4 = message(inbox, 4), m5 = message(inbox, 5);
  // 987654 is an id with no message. The moves before it stay applied and queued, the ones after
  // it are never reached, and nothing is announced or woken.
  std::string error = testing_support::failure_of(
      [&] { commands::move_messages(state, events, waker, {m1, m2, 987654, m4, m5}, archive, std::nullopt); });
  EXPECT_EQ(error, "This message no longer exists.");
  EXPECT_EQ(where(m1).folder, archive);
  EXPECT_EQ(where(m2).folder, archive);
  EXPECT_EQ(where(m4).folder, inbox);
  EXPECT_EQ(pending("move"), 2);
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(waker.later.empty());
}

TEST_F(MailCommands, DeletingInTrashExpungesAtOnceAndStillWakesLater) {
  std::int64_t a = message(trash, 1), b = message(trash, 2);
  // In Trash, nothing can be undone: the rows go at once and expunges are queued as due now, yet a
  // 13 s wake-up is still scheduled.
  EXPECT_TRUE(commands::delete_messages(state, events, waker, {a, b}).empty());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'expunge' AND not_before <= " +
                  std::to_string(::now())),
            2);
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{account});
  ASSERT_EQ(waker.later.size(), 1u);
  EXPECT_EQ(waker.later[0].second, 13);
}

TEST_F(MailCommands, SweepDeletesTheSendersMailOfThatFolderAndUndoTakesItBack) {
  // The sweep takes a's sender and folder, so it moves a and b. It leaves c, which has another
  // sender, and `elsewhere`, which is in another folder.
  std::int64_t a = message(inbox, 1, ""), b = message(inbox, 2, ""), c = message(inbox, 3, "bob@example.org");
  std::int64_t elsewhere = message(archive, 4, "");
  std::vector<std::int64_t> ops = commands::sweep(state, events, waker, a);
  EXPECT_EQ(ops.size(), 2u);
  EXPECT_EQ(where(a).folder, trash);
  EXPECT_EQ(where(b).folder, trash);
  EXPECT_EQ(where(c).folder, inbox);
  EXPECT_EQ(where(elsewhere).folder, archive);

  events.events.clear();
  EXPECT_EQ(commands::undo_moves(state, events, ops), 2u);
  EXPECT_EQ(where(a).folder, inbox);
  // A second undo of the same operations finds nothing left and returns 0.
  EXPECT_EQ(commands::undo_moves(state, events, ops), 0u);
  // Both undo calls announce, the one that undid nothing included, each with 0.
  EXPECT_EQ(events.mail_changed(), (std::vector<std::int64_t>{0, 0}));
}

TEST_F(MailCommands, SnoozeCategoriesAndFavourites) {
  std::int64_t m = message(inbox, 1);
  auto listed = [&] { return commands::list_messages(state, inbox, std::nullopt, 50, 0, std::nullopt).size(); };
  // A future snooze hides the message and a past one shows it again. Clearing sets `snoozed_until`
  // to NULL, and an unknown id does not fail.
  commands::snooze(state, events, m, ::now() + 3600);
  EXPECT_EQ(listed(), 0u);
  commands::snooze(state, events, m, ::now() - 10);
  EXPECT_EQ(listed(), 1u);
  commands::snooze(state, events, m, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE snoozed_until IS NULL"), 1);
  commands::snooze(state, events, 55555, std::nullopt);

  commands::set_categories(state, events, m, {"red", "blue"});
  EXPECT_EQ(commands::list_messages(state, inbox, std::nullopt, 50, 0, std::nullopt)[0].categories,
            (std::vector<std::string>{"red", "blue"}));
  commands::set_favorite(state, events, archive, true);
  EXPECT_EQ(count("SELECT favorite FROM folders WHERE id = " + std::to_string(archive)), 1);
  // Six announcements: the four snooze calls (the unknown id included), the categories and the
  // favourite.
  EXPECT_EQ(events.mail_changed(), (std::vector<std::int64_t>(6, 0)));
}

TEST_F(MailCommands, MarkFolderReadWakesTheChangedAccountsAtOnce) {
  message(inbox, 1);
  // Marking all inboxes read queues one mark-read and wakes the account at once. The second call
  // on the already-read inbox adds no wake-up.
  commands::mark_folder_read(state, events, waker, db::all_inboxes);
  EXPECT_EQ(waker.now, std::vector<std::int64_t>{account});
  EXPECT_EQ(pending("mark-read"), 1);
  commands::mark_folder_read(state, events, waker, inbox);
  EXPECT_EQ(waker.now, std::vector<std::int64_t>{account});
  EXPECT_EQ(events.mail_changed(), (std::vector<std::int64_t>{0, 0}));
}

TEST_F(MailCommands, SenderFocusIsRememberedLowerCasedReplacingACorruptMap) {
  std::int64_t m = message(inbox, 1, "Ann.Smith@Example.ORG");
  // The value "yes" is not a boolean, so the whole stored map is replaced rather than merged.
  db::set_setting(conn, "focus_overrides", "{\"x@y.z\": \"yes\"}");
  commands::set_sender_focus(state, events, m, false);
  EXPECT_EQ(db::get_setting(conn, "focus_overrides"), "{\"ann.smith@example.org\":false}");
  // The message's own `focused` flag is set to 0 as well.
  EXPECT_EQ(count("SELECT focused FROM messages"), 0);

  db::set_setting(conn, "focus_overrides", "{\"b@c.d\":true}");
  commands::set_sender_focus(state, events, m, true);
  // A well-formed map is kept and merged, with keys in sorted order and the sender lower-cased.
  EXPECT_EQ(db::get_setting(conn, "focus_overrides"), "{\"ann.smith@example.org\":true,\"b@c.d\":true}");
  EXPECT_EQ(events.mail_changed(), (std::vector<std::int64_t>{0, 0}));
}

}  // namespace
