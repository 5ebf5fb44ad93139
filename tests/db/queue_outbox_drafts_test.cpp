/*
 * Checks the pending-op queue, the outbox and local drafts. Ops come back per account in queue
 * order once due, payloads are stored as compact JSON, and unreadable payloads read as null. A
 * draft upload replaces any earlier one for the same draft id. Outbox rows come out by send time
 * with their raw bytes intact, and deleting a draft removes its Drafts copy and queues a server
 * delete in one transaction. Several checks confirm ids are not reused after the newest row is
 * deleted, because queued work and Undo refer to rows by id.
 */
#include <gmock/gmock.h>

#include "db/outbox_drafts.hpp"
#include "db/queue.hpp"
#include "support/store_fixture.hpp"

namespace {

using store_test::StoreTest;
using testing::ElementsAre;
using testing::HasSubstr;

// Two accounts. due() keeps only op ids, and raw_op writes straight into pending_ops so a test can
// store payloads that enqueue_op would not produce.
class Queue : public StoreTest {
 protected:
  std::int64_t acc = add_account("me@x.org");
  std::int64_t other = add_account("other@x.org");

  std::vector<std::int64_t> due(std::int64_t account, std::int64_t now) {
    std::vector<std::int64_t> out;
    for (const db::Op& op : db::due_ops(conn, account, now)) out.push_back(op.id);
    return out;
  }
  void raw_op(std::int64_t account, const char* kind, const char* payload) {
    conn.prepare("INSERT INTO pending_ops (account_id, kind, payload) VALUES (?1, ?2, ?3)")
        .bind_all(account, kind, payload)
        .run();
  }
};

TEST_F(Queue, DueInQueueOrderWithExactPayload) {
  nlohmann::json move{{"srcPath", "INBOX"}, {"uid", 7}, {"dstPath", "Archive"}, {"messageId", 5}, {"srcFolderId", 1}};
  std::int64_t first = db::enqueue_op(conn, acc, db::op_kind::move, move, 100);
  std::int64_t second = db::enqueue_op(conn, acc, db::op_kind::expunge, {{"srcPath", "INBOX"}, {"uid", 9}}, 50);
  // At 75 only the op with not_before 50 is due. At 100 both are due in id order, first before
  // second, even though second became due earlier.
  EXPECT_EQ(due(acc, 75), std::vector<std::int64_t>{second});
  EXPECT_EQ(due(acc, 100), (std::vector<std::int64_t>{first, second}));
  EXPECT_TRUE(due(other, 100).empty());

  db::Statement payload = conn.prepare("SELECT payload, attempts, last_error FROM pending_ops WHERE id = ?1");
  payload.bind(1, first).expect_row();
  // Keys come out sorted rather than in insertion order, as nlohmann::json objects are ordered by
  // key by default.
  EXPECT_EQ(payload.text(0), R"({"dstPath":"Archive","messageId":5,"srcFolderId":1,"srcPath":"INBOX","uid":7})");
  // A new op starts with zero attempts and a NULL last_error.
  EXPECT_EQ(payload.int64(1), 0);
  EXPECT_TRUE(payload.is_null(2));

  std::optional<db::Op> op = db::get_op(conn, first);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, "move");
  EXPECT_EQ(op->payload, move);
  conn.exec("DELETE FROM pending_ops WHERE id = " + std::to_string(first));
  // Once its row is deleted, get_op returns nullopt instead of failing.
  EXPECT_EQ(db::get_op(conn, first), std::nullopt);

}

TEST_F(Queue, PayloadReading) {
  raw_op(acc, "flag", "{}");
  raw_op(acc, "flag", "x");
  std::vector<db::Op> ops = db::due_ops(conn, acc, 0);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(ops[0].payload.is_object());
  EXPECT_TRUE(ops[0].payload.empty());
  // "{}" reads as an empty object and the non-JSON "x" reads as null; neither stops due_ops from
  // returning both rows.
  EXPECT_TRUE(ops[1].payload.is_null());
}

TEST_F(Queue, PendingMoveUidsSkipsWhatIsNoUid) {
  // not_before 9999 shows a move counts even before it is due.
  db::enqueue_op(conn, acc, "move", {{"srcPath", "INBOX"}, {"uid", 7}, {"dstPath", "A"}}, 9999);
  db::enqueue_op(conn, acc, "expunge", {{"srcPath", "INBOX"}, {"uid", 9}}, 0);
  // A flag op carries a UID but moves nothing, so 11 is left out.
  db::enqueue_op(conn, acc, "flag", {{"srcPath", "INBOX"}, {"uid", 11}, {"flag", "\\Seen"}, {"on", true}}, 0);
  db::enqueue_op(conn, acc, "move", {{"srcPath", "Archive"}, {"uid", 12}}, 0);
  // Another account's op on the same path is not counted.
  db::enqueue_op(conn, other, "move", {{"srcPath", "INBOX"}, {"uid", 13}}, 0);
  // Broken rows of every shape: none may fail the folder's sync.
  raw_op(acc, "move", R"({"srcPath":"INBOX"})");
  raw_op(acc, "move", R"({"srcPath":"INBOX","uid":"8"})");
  raw_op(acc, "move", R"({"srcPath":"INBOX","uid":-1})");
  raw_op(acc, "move", R"({"srcPath":"INBOX","uid":4294967296})");
  raw_op(acc, "move", R"({"srcPath":"INBOX","uid":7.5})");
  raw_op(acc, "move", "not json");
  // INBOX gives 7 from the move and 9 from the expunge. Each broken row is skipped, including
  // 4294967296, one past the 32-bit range.
  EXPECT_EQ(db::pending_move_uids(conn, acc, "INBOX"), (std::set<std::uint32_t>{7, 9}));
  EXPECT_EQ(db::pending_move_uids(conn, acc, "Archive"), (std::set<std::uint32_t>{12}));
}

TEST_F(Queue, DraftUploadReplacesAcrossAccounts) {
  raw_op(acc, "draft-upload", "broken");  // must not stop the replacement
  // Draft 3 queued for acc and then for other leaves one row for draftId 3, holding the later
  // not_before 200 and the account other, so replacement goes by draft id alone.
  db::queue_draft_upload(conn, acc, 3, 100);
  db::queue_draft_upload(conn, other, 3, 200);
  db::queue_draft_upload(conn, acc, 4, 150);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE payload = '{\"draftId\":3}'"), 1);
  EXPECT_EQ(count("SELECT not_before FROM pending_ops WHERE payload = '{\"draftId\":3}'"), 200);
  EXPECT_EQ(count("SELECT account_id FROM pending_ops WHERE payload = '{\"draftId\":3}'"), other);

  // The upload that takes the place of the newest row gets an id of its own:
  // the replay ends the one on its way by that row's id.
  const std::int64_t newest = count("SELECT max(id) FROM pending_ops");
  db::queue_draft_upload(conn, acc, 4, 160);
  EXPECT_GT(count("SELECT id FROM pending_ops WHERE payload = '{\"draftId\":4}'"), newest);
}

TEST_F(Queue, Outbox) {
  // The raw bytes include a zero byte, so they must round-trip as binary data, not as a C string.
  auto queue = [&](std::int64_t send_after, std::vector<std::string> to) {
    return db::queue_outgoing(conn, db::NewOutgoing{.account_id = acc,
                                                    .raw = {'R', 0, 'W'},
                                                    .send_after = send_after,
                                                    .mail_from = "me@x.org",
                                                    .recipients = std::move(to),
                                                    .to_list = "Bob",
                                                    .subject = "Hi"});
  };
  std::int64_t late = queue(50, {"c@x.org"});
  std::int64_t a = queue(10, {"a@x.org", "b@x.org"});
  std::int64_t b = queue(10, {});
  std::int64_t future = queue(1000, {"d@x.org"});
  // Recipients are stored as a compact JSON array.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE recipients = '[\"a@x.org\",\"b@x.org\"]'"), 1);

  // At 100 the future row (1000) is not due. a and b share send_after 10 and come in id order,
  // ahead of late at 50.
  std::vector<db::Queued> due = db::due_outgoing(conn, 100);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].id, a);
  EXPECT_EQ(due[1].id, b);
  EXPECT_EQ(due[2].id, late);
  EXPECT_EQ(due[0].raw, (std::vector<unsigned char>{'R', 0, 'W'}));
  EXPECT_THAT(due[0].recipients, ElementsAre("a@x.org", "b@x.org"));
  EXPECT_EQ(due[0].mail_from, "me@x.org");

  std::vector<OutboxItem> listed = db::list_outbox(conn);
  ASSERT_EQ(listed.size(), 4u);
  // The list includes rows not yet due and keeps the same order: a first, future last.
  EXPECT_EQ(listed[3], (OutboxItem{future, acc, "Bob", "Hi", 1000, 0, std::nullopt}));

  // An unreadable recipients column still gives the row, with no recipients.
  conn.exec("UPDATE outbox SET recipients = 'nope', last_error = 'timeout' WHERE id = " + std::to_string(a));
  // After the recipients column is corrupted, due_outgoing still returns row a, just with no
  // recipients.
  due = db::due_outgoing(conn, 100);
  EXPECT_EQ(due[0].id, a);
  EXPECT_TRUE(due[0].recipients.empty());
  EXPECT_EQ(db::list_outbox(conn)[0].last_error, "timeout");

  // Emptied, the outbox still never hands an id out again: a notice's Undo
  // names its message by it.
  conn.exec("DELETE FROM outbox");
  EXPECT_GT(queue(10, {"e@x.org"}), future);
}

class Drafts : public Queue {
 protected:
  // The Drafts folder gives delete_draft somewhere to queue a server delete; the INBOX copy checks
  // other folders are left alone.
  std::int64_t drafts_folder = add_folder(acc, "Drafts", "drafts");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");

  // An account of 0 stands for the fixture's acc.
  std::int64_t save(std::optional<std::int64_t> id, std::string content, std::int64_t at,
                    std::string message_id = "d1@x", std::int64_t account = 0) {
    return db::save_draft(conn, db::DraftSave{id, account ? account : acc, std::move(content), at, message_id});
  }
};

TEST_F(Drafts, SaveListRead) {
  std::int64_t first = save(std::nullopt, "{\"subject\":\"a\"}", 10);
  // Saving over an existing draft returns its id; the new Message-ID passed here is ignored.
  EXPECT_EQ(save(first, "{\"subject\":\"b\"}", 30, "other@x"), first);
  std::int64_t second = save(std::nullopt, "{}", 20, "d2@x");
  EXPECT_EQ(db::draft(conn, first), (db::StoredDraft{acc, "{\"subject\":\"b\"}", "d1@x"}));  // first Message-ID kept
  std::vector<LocalDraft> listed = db::list_drafts(conn);
  ASSERT_EQ(listed.size(), 2u);
  // The list is newest update first: first, saved at 30, comes before second at 20.
  EXPECT_EQ(listed[0], (LocalDraft{first, acc, "{\"subject\":\"b\"}", 30}));
  EXPECT_EQ(listed[1].id, second);

  conn.exec("DELETE FROM drafts WHERE id = " + std::to_string(first));
  // Saving under an id whose row is gone creates a new draft with its own id and the Message-ID
  // given now.
  std::int64_t again = save(first, "{}", 40, "d3@x");
  EXPECT_NE(again, first);
  EXPECT_EQ(db::draft(conn, again)->message_id, "d3@x");
  EXPECT_EQ(db::draft(conn, 999), std::nullopt);

  // The newest draft gone (sent or discarded), a new one gets an id of its
  // own: an upload of the gone one still on its way ends by that id.
  db::delete_draft(conn, again);
  ASSERT_EQ(db::draft(conn, again), std::nullopt);
  EXPECT_GT(save(std::nullopt, "{}", 50, "d4@x"), again);
}

TEST_F(Drafts, Delete) {
  std::int64_t id = save(std::nullopt, "{}", 1, "d1@x");
  db::queue_draft_upload(conn, acc, id, 5);
  std::int64_t copy = add_message(acc, drafts_folder, {.message_id = "d1@x"});
  std::int64_t inbox_copy = add_message(acc, inbox, {.message_id = "d1@x"});
  (void)copy;

  // The account id is returned because a server delete was queued for it.
  EXPECT_EQ(db::delete_draft(conn, id), acc);
  EXPECT_EQ(db::draft(conn, id), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);  // only the Drafts copy goes
  EXPECT_EQ(count("SELECT id FROM messages"), inbox_copy);
  // The draft's pending upload is gone and a single draft-delete op has taken its place.
  std::vector<db::Op> ops = db::due_ops(conn, acc, 0);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "draft-delete");
  EXPECT_EQ(ops[0].payload.dump(), R"({"dstPath":"Drafts","messageIdHeader":"d1@x"})");
  // A second delete of the same id queues nothing and returns nullopt.
  EXPECT_EQ(db::delete_draft(conn, id), std::nullopt);

  // No Drafts folder, or no Message-ID: deleted, nothing queued.
  std::int64_t elsewhere = save(std::nullopt, "{}", 1, "d9@x", other);
  db::queue_draft_upload(conn, other, elsewhere, 5);
  EXPECT_EQ(db::delete_draft(conn, elsewhere), std::nullopt);
  // The other account has no Drafts folder: its upload is dropped too, leaving only acc's
  // draft-delete.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 1);
  std::int64_t no_id = save(std::nullopt, "{}", 1);
  conn.exec("UPDATE drafts SET message_id = NULL WHERE id = " + std::to_string(no_id));
  EXPECT_EQ(db::delete_draft(conn, no_id), std::nullopt);
  // Both drafts are deleted even though neither queued anything.
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 0);

  std::string p = plans_of([&] { db::delete_draft(conn, save(std::nullopt, "{}", 1)); });
  // The Drafts copy is found through the Message-ID index, not by thread.
  EXPECT_THAT(p, HasSubstr("messages_by_message_id (message_id=?"));
  EXPECT_THAT(p, testing::Not(HasSubstr("messages_by_thread_key")));
}

TEST_F(Drafts, DeleteIsAllOrNothing) {
  std::int64_t id = save(std::nullopt, "{}", 1, "d1@x");
  db::queue_draft_upload(conn, acc, id, 5);
  add_message(acc, drafts_folder, {.message_id = "d1@x"});
  // Refusing the draft-delete insert must leave the draft, its Drafts copy, its pending upload and
  // the connection's transaction state all as they were.
  conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON pending_ops BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(db::delete_draft(conn, id), db::SqlError);
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_TRUE(db::draft(conn, id));
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'draft-upload'"), 1);
}

}  // namespace
