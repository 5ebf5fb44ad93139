/*
 * Tests the message actions move_to_folder, move_to_role, delete_message and undo against the
 * ActionsTest fixture's database. Each test changes the store through an action, then checks where
 * the message is, its pin and the pending_ops rows it queued, down to the JSON payload and
 * not_before. Refusals are read as Error text through failure_of, and a refused action must leave
 * the message and the queue unchanged. The last test forces write failures to show that a local
 * change and its queued operation are kept together or not at all.
 */
#include <gtest/gtest.h>

#include "actions/actions.hpp"
#include "support/actions_fixture.hpp"
#include "support/failure_of.hpp"

using testing_support::failure_of;

namespace {

class Actions : public actions_test::ActionsTest {};

TEST_F(Actions, MoveChangesTheStoreAtOnceAndQueuesTheServerMoveAfterTheHold) {
  const std::int64_t id = add_message(account, inbox, {.uid = 42});
  // Pinned before the move so the test can show that the move clears the pin.
  conn.exec("UPDATE messages SET pinned = 1 WHERE id = " + std::to_string(id));

  const std::optional<std::int64_t> op_id = actions::move_to_folder(shared, id, archive, 1000);
  ASSERT_TRUE(op_id);
  // In Archive with no UID, since the server has not yet given the message one there.
  EXPECT_EQ(where(id), (Where{archive, std::nullopt}));
  EXPECT_EQ(count("SELECT pinned FROM messages WHERE id = " + std::to_string(id)), 0);
  const QueuedOp queued = op(*op_id);
  EXPECT_EQ(queued.kind, "move");
  // Members appear in alphabetical key order and record the source folder id, source path and UID
  // of the message.
  EXPECT_EQ(queued.payload, "{\"dstPath\":\"Archive\",\"messageId\":" + std::to_string(id) +
                                ",\"srcFolderId\":" + std::to_string(inbox) + ",\"srcPath\":\"INBOX\",\"uid\":42}");
  // A call at 1000 queues the move with not_before 1006, six past the given time: the hold named
  // in the test.
  EXPECT_EQ(queued.not_before, 1006);
  EXPECT_EQ(queued.account, account);
}

TEST_F(Actions, MovesThatChangeNothingOrCannotBeMade) {
  const std::int64_t other_account = add_account("other@example.org");
  const std::int64_t other_inbox = add_folder(other_account, "INBOX", "inbox");
  const std::int64_t id = add_message(account, inbox, {.uid = 7});
  // A message without a UID stands for one whose move has not reached the server.
  const std::int64_t waiting = add_message(account, inbox, {.uid = std::nullopt});
  conn.exec("UPDATE messages SET pinned = 1 WHERE id = " + std::to_string(id));

  // Into the folder it is in: nothing, and the pin stays.
  EXPECT_EQ(actions::move_to_folder(shared, id, inbox, 1000), std::nullopt);
  EXPECT_EQ(count("SELECT pinned FROM messages WHERE id = " + std::to_string(id)), 1);

  struct Case {
    const char* name;
    std::function<void()> action;
    std::string failure;
  };
  // Each case pairs an action with its refusal text; a missing folder id gives the database
  // layer's own text rather than an action message.
  const std::vector<Case> refused = {
      {"another account's folder", [&] { actions::move_to_folder(shared, id, other_inbox, 1000); },
       "Messages can only be moved within their own account."},
      {"no UID yet", [&] { actions::move_to_folder(shared, waiting, archive, 1000); },
       "This message is still being moved. Try again in a moment."},
      {"no such message", [&] { actions::move_to_folder(shared, 999999, archive, 1000); },
       "This message no longer exists."},
      {"no such folder", [&] { actions::move_to_folder(shared, id, 999999, 1000); }, "Query returned no rows"},
      {"no folder of that role", [&] { actions::move_to_role(shared, id, "sent", 1000); },
       "This account has no sent folder."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.action), c.failure);
  }
  // After every refusal, the message is still in Inbox with UID 7 and nothing was queued.
  EXPECT_EQ(where(id), (Where{inbox, 7}));
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
}

TEST_F(Actions, SecondMoveBeforeTheFirstReachedTheServerIsRefused) {
  const std::int64_t id = add_message(account, inbox, {.uid = 5});
  ASSERT_TRUE(actions::move_to_role(shared, id, "archive", 1000));
  // The second move, at 1001, is refused because the first move, due at 1006, is still queued.
  EXPECT_EQ(failure_of([&] { actions::move_to_role(shared, id, "junk", 1001); }),
            "This message is still being moved. Try again in a moment.");
  EXPECT_EQ(where(id).folder, archive);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 1);
}

TEST_F(Actions, UndoPutsTheMessageBackWithItsUidAndUnpinned) {
  // 4294967295 is the largest 32-bit UID, so undo must restore it whole.
  const std::int64_t id = add_message(account, inbox, {.uid = 4294967295u});
  const std::int64_t op_id = *actions::move_to_folder(shared, id, archive, 1000);
  // Pinned after the move, so the check below shows that undo itself clears the pin.
  conn.exec("UPDATE messages SET pinned = 1 WHERE id = " + std::to_string(id));

  EXPECT_TRUE(actions::undo(shared, op_id));
  EXPECT_EQ(where(id), (Where{inbox, 4294967295}));
  EXPECT_EQ(count("SELECT pinned FROM messages WHERE id = " + std::to_string(id)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
  // The first undo deleted the op, so a second undo finds nothing.
  EXPECT_FALSE(actions::undo(shared, op_id));  // once only
}

TEST_F(Actions, UndoOfWhatCannotBeTakenBack) {
  const std::int64_t id = add_message(account, inbox, {.uid = 3});
  const std::int64_t replayed = *actions::move_to_folder(shared, id, archive, 1000);
  conn.exec("DELETE FROM pending_ops WHERE id = " + std::to_string(replayed));  // the sync task got there first
  const std::int64_t expunge = db::enqueue_op(conn, account, "expunge", {{"srcPath", "Trash"}, {"uid", 3}}, 0);
  const std::int64_t flag =
      db::enqueue_op(conn, account, "flag", {{"flag", "\\Seen"}, {"on", true}, {"srcPath", "INBOX"}, {"uid", 3}}, 0);

  const std::int64_t copied = db::enqueue_op(
      conn, account, "move",
      {{"messageId", id}, {"srcFolderId", inbox}, {"srcPath", "INBOX"}, {"uid", 3}, {"dstPath", "Archive"},
       {"copied", true}},
      0);

  // Undo refuses an op already gone, kinds other than move, a move whose copy was already made,
  // and an id that never existed.
  for (std::int64_t op_id : {replayed, expunge, flag, copied, std::int64_t{424242}}) {
    SCOPED_TRACE(op_id);
    EXPECT_FALSE(actions::undo(shared, op_id));
  }
  EXPECT_EQ(where(id), (Where{archive, std::nullopt}));
  // The expunge, the flag and the copied move stay queued; undo removed none of them.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 3);
}

TEST_F(Actions, UndoReadsBrokenPayloadMembersAsZeroAndUidsModulo32Bits) {
  const std::int64_t id = add_message(account, archive, {.uid = std::nullopt});
  // A UID of -1 is read modulo 2^32: -1 + 4294967296 gives 4294967295.
  const std::int64_t negative = db::enqueue_op(
      conn, account, "move", {{"messageId", id}, {"srcFolderId", inbox}, {"srcPath", "INBOX"}, {"uid", -1}}, 0);
  EXPECT_TRUE(actions::undo(shared, negative));
  EXPECT_EQ(where(id), (Where{inbox, 4294967295}));

  const std::int64_t text_uid = db::enqueue_op(
      conn, account, "move", {{"messageId", id}, {"srcFolderId", archive}, {"srcPath", "INBOX"}, {"uid", "12"}}, 0);
  EXPECT_TRUE(actions::undo(shared, text_uid));
  EXPECT_EQ(where(id), (Where{archive, 0}));
}

TEST_F(Actions, DeleteMovesToTrashThenRemovesForGood) {
  const std::int64_t id = add_message(account, inbox, {.uid = 7});
  const std::optional<std::int64_t> to_trash = actions::delete_message(shared, id, 1000);
  ASSERT_TRUE(to_trash);
  EXPECT_EQ(where(id).folder, trash);
  // The move to Trash gets the same six-step hold as a plain move.
  EXPECT_EQ(op(*to_trash).not_before, 1006);

  // The replay gives it its UID in Trash; deleting it there is final.
  conn.exec("DELETE FROM pending_ops");
  // Gives the Trash copy UID 70, as a replay of the move would.
  conn.exec("UPDATE message_folders SET uid = 70 WHERE message_id = " + std::to_string(id));
  // Deleting in Trash queues no move, so no op id comes back, and the message row is removed.
  EXPECT_EQ(actions::delete_message(shared, id, 2000), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(id)), 0);
  {
    db::Statement s = conn.prepare("SELECT kind, payload, not_before FROM pending_ops");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "expunge");
    EXPECT_EQ(s.text(1), "{\"srcPath\":\"Trash\",\"uid\":70}");
    // The expunge is due at once, at the call time 2000, with no hold.
    EXPECT_EQ(s.int64(2), 2000);
  }

  // A copy in Trash without a UID and without a move that brings it there:
  // where the server has it is not known yet, so nothing goes.
  const std::int64_t local = add_message(account, trash, {.uid = std::nullopt});
  EXPECT_EQ(failure_of([&] { actions::delete_message(shared, local, 3000); }),
            "This message is still being moved. Try again in a moment.");
  EXPECT_EQ(where(local), (Where{trash, std::nullopt}));
  // The only queued row is still the expunge from the step above.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 1);
}

// Deleted for good while its move to Trash waits: the server is told to
// remove the message from where it has it, and the move never brings it
// into Trash.
TEST_F(Actions, DeleteForGoodWhileTheMoveToTrashWaits) {
  struct Case {
    const char* name;
    std::string payload_change;  // applied to the move's payload (SQL json_set arguments)
    std::string expunge;         // the queued removal's payload; "" when refused
    bool move_stays;
  };
  // Three states of the waiting move: not yet copied to Trash, copied with a known Trash UID and
  // validity, and copied with no known UID.
  const std::vector<Case> cases = {
      {"held for Undo", "", "{\"srcPath\":\"INBOX\",\"uid\":7}", false},
      {"its copy in Trash made, with the UID the server gave it",
       "'$.copied', json('true'), '$.dstUid', 70, '$.dstUidValidity', 5",
       "{\"srcPath\":\"Trash\",\"uid\":70,\"uidValidity\":5}", true},
      {"its copy made, the UID the server gave it unknown", "'$.copied', json('true')", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty queue and a fresh message with UID 7 in Inbox.
    conn.exec("DELETE FROM pending_ops");
    const std::int64_t id = add_message(account, inbox, {.uid = 7});
    const std::int64_t move = *actions::delete_message(shared, id, 1000);
    if (!c.payload_change.empty())
      conn.exec("UPDATE pending_ops SET payload = json_set(payload, " + c.payload_change + ")");

    if (c.expunge.empty()) {
      EXPECT_EQ(failure_of([&] { actions::delete_message(shared, id, 1001); }),
                "This message is still being moved. Try again in a moment.");
      // Once refused, the message stays in Trash without a UID, and only the move stays queued.
      EXPECT_EQ(where(id), (Where{trash, std::nullopt}));
      EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 1);
      continue;
    }
    EXPECT_EQ(actions::delete_message(shared, id, 1001), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(id)), 0);
    // A move still held is dropped and the expunge targets INBOX UID 7. A move whose copy exists
    // stays, and the expunge targets the Trash copy.
    EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'move' AND id = " + std::to_string(move)),
              c.move_stays ? 1 : 0);
    db::Statement s = conn.prepare("SELECT payload, not_before FROM pending_ops WHERE kind = 'expunge'");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), c.expunge);
    // The expunge is due at the call time 1001.
    EXPECT_EQ(s.int64(1), 1001);
  }
}

TEST_F(Actions, DeleteWithoutATrashFolderLeavesTheMessage) {
  // With no folder left in the trash role, delete has nowhere to move the message.
  conn.exec("UPDATE folders SET role = 'custom' WHERE id = " + std::to_string(trash));
  const std::int64_t id = add_message(account, inbox, {.uid = 7});
  EXPECT_EQ(failure_of([&] { actions::delete_message(shared, id, 1000); }), "This account has no trash folder.");
  EXPECT_EQ(where(id), (Where{inbox, 7}));
}

TEST_F(Actions, LocalChangeAndItsQueuedOperationStandOrFallTogether) {
  const std::int64_t moved = add_message(account, inbox, {.uid = 1});
  const std::int64_t in_trash = add_message(account, trash, {.uid = 2});
  const std::int64_t undone = add_message(account, inbox, {.uid = 3});
  // Queued before writes are made to fail, so an op exists to undo later.
  const std::int64_t undo_op = *actions::move_to_folder(shared, undone, archive, 1000);

  // From here on, each INSERT into pending_ops fails, so no action can queue its server operation.
  fail_writes("INSERT", "pending_ops");
  EXPECT_EQ(failure_of([&] { actions::move_to_folder(shared, moved, archive, 1000); }), "forced failure");
  // The move's local change was rolled back together with the failed insert.
  EXPECT_EQ(where(moved), (Where{inbox, 1}));
  EXPECT_EQ(failure_of([&] { actions::delete_message(shared, in_trash, 1000); }), "forced failure");
  EXPECT_EQ(where(in_trash), (Where{trash, 2}));

  // Now updates of message_folders fail, and undo needs one to put the message back.
  fail_writes("UPDATE", "message_folders");
  EXPECT_EQ(failure_of([&] { actions::undo(shared, undo_op); }), "forced failure");
  // The op that undo would remove is still queued, and the message stays where the move put it.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE id = " + std::to_string(undo_op)), 1);
  EXPECT_EQ(where(undone), (Where{archive, std::nullopt}));

  // The connection is left usable.
  EXPECT_FALSE(db::lock(shared)->in_transaction());
}

}  // namespace
