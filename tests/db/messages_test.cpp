/*
 * Checks the message store through the StoreTest connection. Inserting a message writes its row, a
 * folder placement, a full-text row and, for focused mail, a sender contact, and these writes
 * stand or fall together. Listing tests cover folder pages, the all-inboxes view asked for with
 * folder -1, focused and filter splits, pinned lists and thread lookups. plans_of is used to check
 * which indexes those queries take. Later tests cover bulk mark-read, waking snoozed mail with its
 * queued flag op, same-sender lookups and local moves.
 */
#include "db/messages.hpp"

#include <gmock/gmock.h>

#include <map>

#include "db/contacts.hpp"
#include "db/queue.hpp"
#include "support/store_fixture.hpp"

namespace {

using store_test::ids;
using store_test::StoreTest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// One account with four folders; members initialise in declaration order, so acc exists before any
// folder call uses it.
class Messages : public StoreTest {
 protected:
  std::int64_t acc = add_account("me@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t trash = add_folder(acc, "Trash", "trash");
  std::int64_t drafts = add_folder(acc, "Drafts", "drafts");
  std::int64_t archive = add_folder(acc, "Archive", "archive");
};

TEST_F(Messages, InsertStoresRowPlacementSearchRowAndContact) {
  // Pre-filled contacts and a full-text row give other tables higher row ids
  // than the message, so reading the wrong last_insert_rowid shows.
  for (int i = 0; i < 5; ++i) db::remember_contact(conn, "", "c" + std::to_string(i) + "@x.org", 1, 1);
  // The full-text row is written directly, outside insert_message, so it cannot be mistaken for
  // the message's own row.
  conn.exec("INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (500, '', '', '', '')");

  db::NewMessage n;
  n.uid = 7;
  n.account_id = acc;
  n.folder_id = inbox;
  n.fallback_date = 4242;
  n.size = 1234;
  n.header.from_name = "Ann";
  n.header.from_address = "Ann@Example.org";
  n.header.to_list = "Bob";
  n.header.subject = "Quarterly";
  n.header.message_id = "m1@x";
  n.header.references = "r0@x r1@x";
  n.header.auth = "id=mx.example;dkim=pass";
  // The checks below show the returned id is the messages row's own, and fallback_date 4242
  // becomes the date of both the message and its placement.
  std::int64_t id = db::insert_message(conn, n);

  EXPECT_EQ(count("SELECT max(id) FROM messages"), id);
  EXPECT_EQ(count("SELECT date FROM messages WHERE id = " + std::to_string(id)), 4242);
  EXPECT_EQ(count("SELECT date FROM message_folders WHERE message_id = " + std::to_string(id)), 4242);
  EXPECT_EQ(count("SELECT uid FROM message_folders WHERE message_id = " + std::to_string(id)), 7);
  db::Statement row = conn.prepare(
      "SELECT thread_key, auth, categories, preview FROM messages WHERE id = " + std::to_string(id));
  row.expect_row();
  // thread_key is the first entry of References ("r0@x" from "r0@x r1@x"), not the message's own
  // Message-ID.
  EXPECT_EQ(row.text(0), "r0@x");
  EXPECT_EQ(row.text(1), "id=mx.example;dkim=pass");
  // A message saved without categories stores an empty JSON array, and its preview starts empty.
  EXPECT_EQ(row.text(2), "[]");
  EXPECT_EQ(row.text(3), "");
  db::Statement fts = conn.prepare("SELECT sender, recipients, body FROM search_index WHERE rowid = " +
                                   std::to_string(id));
  fts.expect_row();
  // The sender column joins display name and address with a space and keeps the address's case;
  // the contact query below finds it only under the lowercased address.
  EXPECT_EQ(fts.text(0), "Ann Ann@Example.org");
  EXPECT_EQ(fts.text(1), "Bob ");  // empty Cc still adds its blank
  EXPECT_EQ(fts.text(2), "");

  // Focused: the sender is a contact with one use dated with the message.
  db::Statement contact = conn.prepare("SELECT name, use_count, last_used FROM contacts WHERE address = 'ann@example.org'");
  contact.expect_row();
  EXPECT_EQ(contact.text(0), "Ann");
  EXPECT_EQ(contact.int64(1), 1);
  EXPECT_EQ(contact.int64(2), 4242);

  // Not focused: no contact. Same header again (under the next UID): another row.
  n.header.focused = false;
  n.header.from_address = "other@example.org";
  // A new UID is needed because a second row for the same folder and UID is refused, as a later
  // test shows.
  n.uid = 8;
  std::int64_t second = db::insert_message(conn, n);
  EXPECT_NE(second, id);
  EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE address = 'other@example.org'"), 0);

  // Inside a caller's transaction (header sync stores a chunk in one).
  db::Transaction chunk(conn);
  n.uid = 9;
  db::insert_message(conn, n);
  chunk.commit();
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 3);
}

TEST_F(Messages, InsertIsAllOrNothing) {
  // The trigger aborts the placement insert; zero messages, zero contacts and no open transaction
  // show the whole insert was undone.
  conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON message_folders BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(add_message(acc, inbox, {}), db::SqlError);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM contacts"), 0);
  EXPECT_FALSE(conn.in_transaction());
  conn.exec("DROP TRIGGER refuse");
  // The default Msg writes a contact, so refusing the contact insert must undo the message as
  // well.
  conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON contacts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(add_message(acc, inbox, {}), db::SqlError);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
}

TEST_F(Messages, ASecondRowForAFolderAndUidIsRefused) {
  Msg first;
  first.uid = 7;
  add_message(acc, inbox, first);
  // The same account, folder and UID a second time throws SqlError and leaves only the first row.
  EXPECT_THROW(add_message(acc, inbox, first), db::SqlError);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  // The same UID in another folder, and any number of local copies, are fine.
  add_message(acc, archive, first);
  Msg local;
  // A message with no UID is a local copy; the folder-and-UID rule does not apply to it, so two
  // can share a folder.
  local.uid = std::nullopt;
  add_message(acc, inbox, local);
  add_message(acc, inbox, local);
  // Three placements: the UID 7 row and the two local copies; the archive copy is in another
  // folder.
  EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE folder_id = " + std::to_string(inbox)), 3);
}

TEST_F(Messages, SummaryMapping) {
  // Checking the length makes any edit to the shared select head fail here, next to the column
  // mapping checked below.
  EXPECT_EQ(db::summary_select.size(), 374u);  // the one head every list extends
  std::int64_t id = add_message(acc, inbox, {.date = 77, .subject = "S", .auth = "id=a;dmarc=pass", .unread = false,
                                             .flagged = true, .has_attachment = true});
  // categories is written as raw JSON; the empty string must come back as a real element, not be
  // dropped.
  conn.exec("UPDATE messages SET categories = '[\"Red\",\"\"]', snoozed_until = 5 WHERE id = " + std::to_string(id));
  // The last argument acts as the current time: a message snoozed until 5 is listed at 100.
  auto page = db::list_filtered(conn, inbox, std::nullopt, std::nullopt, 10, 0, 100);
  ASSERT_EQ(page.size(), 1u);
  MessageSummary expected{.id = id, .account_id = acc, .folder_id = inbox, .folder_name = "INBOX",
                          .account_address = "me@x.org", .from_name = "Ann", .from_address = "ann@example.org",
                          .to = "Bob", .subject = "S", .preview = "", .date = 77, .unread = false, .flagged = true,
                          .pinned = false, .focused = true, .has_attachment = true, .categories = {"Red", ""},
                          .snoozed_until = 5, .auth = "id=a;dmarc=pass"};
  EXPECT_EQ(page[0], expected);

  // None of these values is a JSON list of strings (not JSON, an object, a number element, a mixed
  // list); each must decode to no categories while the page itself still loads.
  for (const char* broken : {"'x'", "'{}'", "'[1]'", "'[\"a\",2]'"}) {
    conn.exec(std::string("UPDATE messages SET categories = ") + broken);
    EXPECT_TRUE(db::list_filtered(conn, inbox, std::nullopt, std::nullopt, 10, 0, 100)[0].categories.empty())
        << broken;
  }
  // Order and duplicates are kept as given, not sorted or deduplicated.
  db::set_categories(conn, id, {"b", "a", "b"});
  EXPECT_THAT(db::list_filtered(conn, inbox, std::nullopt, std::nullopt, 10, 0, 100)[0].categories,
              ElementsAre("b", "a", "b"));
  db::set_categories(conn, id, {});
  // Clearing writes the literal '[]', the same value a fresh insert stores.
  EXPECT_EQ(count("SELECT categories = '[]' FROM messages WHERE id = " + std::to_string(id)), 1);

}

TEST_F(Messages, Pages) {
  std::int64_t other = add_account("other@x.org");
  std::int64_t other_inbox = add_folder(other, "INBOX", "inbox");
  std::int64_t a = add_message(acc, inbox, {.date = 100});
  std::int64_t b = add_message(acc, inbox, {.date = 100, .unread = false});   // same date: higher id first
  std::int64_t c = add_message(other, other_inbox, {.date = 150, .focused = false});
  std::int64_t d = add_message(acc, inbox, {.date = 50, .flagged = true});
  std::int64_t e = add_message(acc, archive, {.date = 300});
  std::int64_t snoozed_now = add_message(acc, inbox, {.date = 20});
  std::int64_t snoozed_later = add_message(acc, inbox, {.date = 10});
  conn.exec("UPDATE messages SET snoozed_until = 1000 WHERE id = " + std::to_string(snoozed_now));
  conn.exec("UPDATE messages SET snoozed_until = 1001, pinned = 1 WHERE id = " + std::to_string(snoozed_later));
  // draft_copy shares its Message-ID with the drafts row inserted next, which keeps it out of the
  // filtered pages but not out of the pinned list.
  std::int64_t draft_copy = add_message(acc, inbox, {.date = 60, .message_id = "draft@x"});
  conn.exec("INSERT INTO drafts (account_id, content, updated_at, message_id) VALUES (" + std::to_string(acc) +
            ", '{}', 1, 'draft@x')");
  conn.exec("UPDATE messages SET pinned = 1 WHERE id = " + std::to_string(draft_copy));

  auto page = [&](std::int64_t folder, std::optional<bool> focused, std::optional<std::string> filter,
                  std::uint32_t limit = 100, std::uint32_t offset = 0) {
    // With 1000 as the current time, snoozed_now (until 1000) is listed and snoozed_later (until
    // 1001) is not.
    return ids(db::list_filtered(conn, folder, focused, filter, limit, offset, 1000));
  };
  // Folder -1 lists every inbox across both accounts but not the archive, -2 lists nothing, and an
  // unknown filter name lists nothing. In inbox order b, a, d, snoozed_now, limit 2 with offset 1
  // skips b and gives a then d. Across all inboxes the order is c, b, a, d, so offset 2 also gives
  // a then d.
  struct Case {
    const char* name;
    std::vector<std::int64_t> got;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"folder", page(inbox, std::nullopt, std::nullopt), {b, a, d, snoozed_now}},
      {"all inboxes", page(-1, std::nullopt, std::nullopt), {c, b, a, d, snoozed_now}},
      {"-2 lists nothing", page(-2, std::nullopt, std::nullopt), {}},
      {"focused", page(-1, true, std::nullopt), {b, a, d, snoozed_now}},
      {"other", page(-1, false, std::nullopt), {c}},
      {"unread", page(inbox, std::nullopt, "unread"), {a, d, snoozed_now}},
      {"flagged", page(-1, std::nullopt, "flagged"), {d}},
      {"unknown filter", page(inbox, std::nullopt, "other"), {}},
      {"limit offset", page(inbox, std::nullopt, std::nullopt, 2, 1), {a, d}},
      {"all inboxes limit offset", page(-1, std::nullopt, std::nullopt, 2, 2), {a, d}},
      {"archive", page(archive, std::nullopt, std::nullopt), {e}},
  };
  for (const Case& test : cases) EXPECT_EQ(test.got, test.expected) << test.name;

  // Pinned: no snooze, draft-copy or limit filter; newest first.
  EXPECT_EQ(ids(db::list_pinned(conn, inbox, std::nullopt)), (std::vector<std::int64_t>{draft_copy, snoozed_later}));
  // Both pinned messages are focused, so asking for the unfocused ones gives none.
  EXPECT_EQ(ids(db::list_pinned(conn, -1, false)), std::vector<std::int64_t>{});
  // The archive holds no pinned message, so its pinned list is empty.
  EXPECT_EQ(ids(db::list_pinned(conn, archive, std::nullopt)), std::vector<std::int64_t>{});
}

TEST_F(Messages, PinnedKeepsIdOrderForEqualDates) {
  EXPECT_TRUE(db::list_pinned(conn, -1, std::nullopt).empty());
  std::int64_t x = add_message(acc, inbox, {.date = 5});
  std::int64_t y = add_message(acc, inbox, {.date = 5});
  std::int64_t z = add_message(acc, inbox, {.date = 9});
  conn.exec("UPDATE messages SET pinned = 1");
  // Equal dates come in ascending id here (x before y), unlike the filtered pages, where the
  // higher id comes first.
  EXPECT_EQ(ids(db::list_pinned(conn, -1, std::nullopt)), (std::vector<std::int64_t>{z, x, y}));
}

// Each inbox's page is read from its date index and the rows merged;
// nothing scans or sorts every placement.
TEST_F(Messages, PagePlans) {
  // A second account's inbox makes folder -1 span more than one inbox, so the merged path is the
  // one planned.
  add_folder(add_account("two@x.org"), "INBOX", "inbox");
  // The strings checked are SQLite query-plan text for the statements run inside the lambda; the
  // time argument does not affect the plan.
  std::string folder = plans_of([&] { db::list_filtered(conn, inbox, std::nullopt, std::nullopt, 100, 0, 0); });
  EXPECT_THAT(folder, HasSubstr("message_folders_by_date (folder_id=?)"));
  EXPECT_THAT(folder, Not(HasSubstr("TEMP B-TREE")));
  EXPECT_THAT(folder, Not(HasSubstr("SCAN m")));
  std::string all = plans_of([&] { db::list_filtered(conn, -1, std::nullopt, std::nullopt, 100, 0, 0); });
  EXPECT_THAT(all, HasSubstr("message_folders_by_date (folder_id=?)"));
  EXPECT_THAT(all, Not(HasSubstr("SCAN mf")));
  EXPECT_THAT(all, Not(HasSubstr("SCAN m")));
}

TEST_F(Messages, Conversation) {
  std::int64_t first = add_message(acc, inbox, {.date = 10, .subject = "Plan", .message_id = "a@x"});
  std::int64_t reply = add_message(acc, inbox, {.date = 20, .from = "bob@x.org", .subject = "Re: Plan",
                                                .message_id = "b@x", .references = "a@x"});
  std::int64_t reply_archived = add_message(acc, archive, {.date = 20, .from = "bob@x.org", .subject = "Re: Plan",
                                                           .message_id = "b@x", .references = "a@x"});
  std::int64_t trashed = add_message(acc, trash, {.date = 30, .subject = "Re: Plan", .references = "a@x"});
  std::int64_t trashed2 = add_message(acc, trash, {.date = 40, .from = "c@x.org", .references = "a@x"});
  add_message(acc, drafts, {.date = 50, .from = "d@x.org", .references = "a@x"});
  std::int64_t other_account = add_account("o@x.org");
  add_message(other_account, add_folder(other_account, "INBOX", "inbox"), {.date = 60, .references = "a@x"});
  std::int64_t keyless = add_message(acc, inbox, {.date = 1});
  conn.exec("UPDATE messages SET thread_key = NULL WHERE id = " + std::to_string(keyless));

  // Only first and reply come back. The archived copy of b@x is folded into one entry, the Trash
  // and Drafts copies are left out, and the other account's message is excluded because the lookup
  // is keyed by account and thread key.
  EXPECT_EQ(ids(db::thread_messages(conn, first)), (std::vector<std::int64_t>{first, reply}));
  // The requested copy replaces its duplicate in place.
  EXPECT_EQ(ids(db::thread_messages(conn, reply_archived)), (std::vector<std::int64_t>{first, reply_archived}));
  // A Trash copy shows only when it is the one asked for.
  EXPECT_EQ(ids(db::thread_messages(conn, trashed)), (std::vector<std::int64_t>{first, reply, trashed}));
  (void)trashed2;
  // A message with no thread_key, or an id with no row, gives an empty list rather than the
  // message alone.
  EXPECT_TRUE(db::thread_messages(conn, keyless).empty());
  EXPECT_TRUE(db::thread_messages(conn, 9999).empty());

  std::string p = plans_of([&] { db::thread_messages(conn, first); });
  EXPECT_THAT(p, HasSubstr("USING INDEX messages_by_thread_key (account_id=? AND thread_key=?)"));
  // The thread must be found through its thread-key index, never by walking dates.
  EXPECT_THAT(p, Not(HasSubstr("messages_by_date")));
}

TEST_F(Messages, MarkFolderRead) {
  std::int64_t other = add_account("o@x.org");
  std::int64_t other_inbox = add_folder(other, "INBOX", "inbox");
  add_message(acc, inbox, {.unread = true});
  add_message(acc, inbox, {.unread = true, .focused = false});
  add_message(other, other_inbox, {.unread = true});
  add_message(acc, archive, {.unread = true});

  // Trash holds nothing unread, so nothing changes and no account is returned.
  EXPECT_TRUE(db::mark_folder_read(conn, trash).empty());
  // Here -5 acts on every inbox of both accounts, focused or not, and returns each account it
  // touched once; the archive message stays unread.
  EXPECT_THAT(db::mark_folder_read(conn, -5), testing::UnorderedElementsAre(acc, other));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE unread = 1"), 1);  // the archive one
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'mark-read' AND payload = '{\"srcPath\":\"INBOX\"}'"),
            2);
  // With no unread inbox mail left, -1 returns no account and queues nothing, which the total of 3
  // ops confirms.
  EXPECT_TRUE(db::mark_folder_read(conn, -1).empty());
  EXPECT_THAT(db::mark_folder_read(conn, archive), ElementsAre(acc));
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 3);
}

TEST_F(Messages, WakeSnoozed) {
  std::int64_t due = add_message(acc, inbox, {.uid = 41, .unread = false});
  std::int64_t local = add_message(acc, archive, {.uid = std::nullopt, .unread = false});
  std::int64_t later = add_message(acc, inbox, {.uid = 43, .unread = false});
  conn.exec("UPDATE messages SET snoozed_until = 100 WHERE id IN (" + std::to_string(due) + "," +
            std::to_string(local) + ")");
  conn.exec("UPDATE messages SET snoozed_until = 101 WHERE id = " + std::to_string(later));

  // 99 is before every snooze time, so nothing wakes and no op is queued.
  EXPECT_TRUE(db::wake_snoozed(conn, 99).empty());
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
  // At 100, due and local wake because their snooze times are not after now: they become unread
  // and lose snoozed_until. later, at 101, stays read and snoozed. Both woken messages belong to
  // acc, which is reported once.
  EXPECT_THAT(db::wake_snoozed(conn, 100), ElementsAre(acc));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE snoozed_until IS NULL AND unread = 1"), 2);
  EXPECT_EQ(count("SELECT unread FROM messages WHERE id = " + std::to_string(later)), 0);
  // Only the copy with a UID gets its \Seen cleared on the server.
  std::vector<db::Op> ops = db::due_ops(conn, acc, 0);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "flag");
  EXPECT_EQ(ops[0].payload.dump(), R"({"flag":"\\Seen","on":false,"srcPath":"INBOX","uid":41})");

  // Waking must find snoozed rows through the snooze index.
  EXPECT_THAT(plans_of([&] { db::wake_snoozed(conn, 200); }), HasSubstr("messages_snoozed"));
}

// The sender's messages are found through the sender index and compared
// exactly: letter case, punctuation and non-ASCII addresses all count.
TEST_F(Messages, SameSenderTable) {
  const char* addresses[] = {"ann@x.org", "Ann@x.org", "b@x.org", "a+b@x.org", "!!!", "", "q\"uote@x.org",
                             "caf\xc3\xa9@x.org", "\xe2\x80\x94"};
  std::map<std::string, std::vector<std::int64_t>> by_sender;
  // Two rounds give each address two inbox messages, so each lookup must return both of its own.
  for (int round = 0; round < 2; ++round) {
    for (const char* address : addresses) {
      by_sender[address].push_back(add_message(acc, inbox, {.from = address, .from_name = "b@x.org"}));
      add_message(acc, archive, {.from = address});  // same sender, other folder
    }
  }
  for (const auto& [address, expected] : by_sender) {
    for (std::int64_t id : expected) {
      std::vector<std::int64_t> got = db::same_sender_in_folder(conn, id);
      // Sorted because the lookup's order is not what is checked here.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << address;
    }
  }
  std::string p = plans_of([&] { db::same_sender_in_folder(conn, by_sender["ann@x.org"][0]); });
  EXPECT_THAT(p, HasSubstr("INDEX qm_messages_by_sender (from_address=?)"));
  EXPECT_THAT(p, Not(HasSubstr("SCAN m")));
}

TEST_F(Messages, MoveAndSameSender) {
  std::int64_t m = add_message(acc, inbox, {.uid = 5, .date = 123, .from = "Ann@x.org"});
  std::int64_t same = add_message(acc, inbox, {.uid = 6, .from = "Ann@x.org"});
  add_message(acc, inbox, {.uid = 7, .from = "ann@x.org"});  // other case: other sender
  add_message(acc, archive, {.uid = 8, .from = "Ann@x.org"});
  EXPECT_THAT(db::same_sender_in_folder(conn, m), testing::UnorderedElementsAre(m, same));
  // An id with no message gives an empty list.
  EXPECT_TRUE(db::same_sender_in_folder(conn, 999).empty());

  conn.exec("UPDATE messages SET pinned = 1 WHERE id = " + std::to_string(m));
  // With no new UID, the placement moves to archive and loses its UID but keeps date 123, and the
  // message is no longer pinned.
  db::move_local(conn, m, archive, std::nullopt);
  db::Statement row = conn.prepare("SELECT mf.folder_id, mf.uid, mf.date, m.pinned FROM message_folders mf JOIN "
                                   "messages m ON m.id = mf.message_id WHERE m.id = " + std::to_string(m));
  row.expect_row();
  EXPECT_EQ(row.int64(0), archive);
  EXPECT_TRUE(row.is_null(1));
  EXPECT_EQ(row.int64(2), 123);
  EXPECT_EQ(row.int64(3), 0);
}

}  // namespace
