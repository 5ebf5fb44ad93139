/*
 * Tests body storage and message details, unsubscribe classification, the body and header backlogs
 * with refusal counting, placements, and UID deletion. The fixture provides one account with INBOX
 * and Archive, and body() builds a parse::Body with a fixed preview. save_body, delete_uids and
 * WriteBatch are expected to apply fully or leave nothing; TEMP triggers that abort midway check
 * this. The refusal tests step a clock built from refusal_spacing and given_up_for to show when a
 * message drops out of the backlog and when it returns.
 */
#include "db/bodies.hpp"

#include <gmock/gmock.h>

#include "db/messages.hpp"
#include "db/search.hpp"
#include "db/settings.hpp"
#include "db/write_batch.hpp"
#include "support/store_fixture.hpp"

namespace {

using store_test::StoreTest;
using testing::ElementsAre;
using testing::HasSubstr;

class Bodies : public StoreTest {
 protected:
  std::int64_t acc = add_account("me@x.org");
  std::int64_t inbox = add_folder(acc, "INBOX", "inbox");
  std::int64_t archive = add_folder(acc, "Archive", "archive");

  // Builds a body with the given text, attachments and optional HTML; the preview is always
  // "preview of it".
  static parse::Body body(std::string text, std::vector<parse::AttachmentMeta> parts = {},
                          std::optional<std::string> html = std::nullopt) {
    return parse::Body{std::move(text), "preview of it", std::move(parts), std::move(html)};
  }
};

TEST_F(Bodies, DetailWithoutBody) {
  // Without a saved body, the detail still comes from the message row: empty plain text, no HTML,
  // no attachments and no unsubscribe kind.
  std::int64_t id = add_message(acc, inbox, {.message_id = "m@x", .references = "r@x"});
  MessageDetail d = db::message_detail(conn, id);
  EXPECT_EQ(d.summary.id, id);
  EXPECT_EQ(d.summary.folder_name, "INBOX");
  EXPECT_EQ(d.html, std::nullopt);
  EXPECT_EQ(d.plain, "");
  EXPECT_TRUE(d.attachments.empty());
  EXPECT_EQ(d.message_id_header, "m@x");
  EXPECT_EQ(d.references, "r@x");
  EXPECT_EQ(d.to_addresses, "bob@example.org");
  EXPECT_EQ(d.unsubscribe, std::nullopt);
  EXPECT_EQ(d.unsubscribe_to, std::nullopt);
  EXPECT_THAT([&] { db::message_detail(conn, 999); },
              testing::ThrowsMessage<Error>(testing::StrEq("Query returned no rows")));
}

TEST_F(Bodies, SaveBodyReplacesAndIndexes) {
  std::int64_t id = add_message(acc, inbox, {.has_attachment = true});
  db::save_body(conn, id, body("first text", {{"a.pdf", "application/pdf", 10, std::nullopt}}));
  // The second save replaces the first, so one body row and three attachment rows remain, not
  // four; search finds the new text and not the old.
  db::save_body(conn, id,
                body("zebra crossing", {{"logo.png", "image/png", 5, "logo@x"}, {"b.txt", "text/plain", 7, std::nullopt},
                                        {"c.txt", "text/plain", 8, std::nullopt}},
                     "<p>zebra</p>"));
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM attachments"), 3);
  MessageDetail d = db::message_detail(conn, id);
  EXPECT_EQ(d.html, "<p>zebra</p>");
  EXPECT_EQ(d.plain, "zebra crossing");
  EXPECT_EQ(d.summary.preview, "preview of it");
  // Inline parts are stored but not listed; the rest in stored order.
  EXPECT_THAT(d.attachments, ElementsAre(Attachment{"b.txt", "text/plain", 7}, Attachment{"c.txt", "text/plain", 8}));
  EXPECT_EQ(db::search(conn, "zebra", {}, 0, 10).size(), 1u);
  EXPECT_TRUE(db::search(conn, "first", {}, 0, 10).empty());

  // Only an inline picture still counts as an attachment; none clears it.
  db::save_body(conn, id, body("x", {{"logo.png", "image/png", 5, "logo@x"}}));
  // An inline-only body keeps has_attachment set while listing nothing; a body with no parts
  // clears it and drops the HTML.
  EXPECT_TRUE(db::message_detail(conn, id).summary.has_attachment);
  EXPECT_TRUE(db::message_detail(conn, id).attachments.empty());
  db::save_body(conn, id, body("x"));
  EXPECT_FALSE(db::message_detail(conn, id).summary.has_attachment);
  EXPECT_EQ(db::message_detail(conn, id).html, std::nullopt);
  EXPECT_TRUE(db::has_body(conn, id));
}

TEST_F(Bodies, SaveBodyIsAllOrNothing) {
  std::int64_t id = add_message(acc, inbox, {});
  db::save_body(conn, id, body("old words", {{"old.txt", "text/plain", 1, std::nullopt}}));
  // The second attachment row fails: nothing of the new body may remain.
  conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON attachments WHEN new.name = 'second'"
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The first new attachment row succeeds before the trigger fires; the old text, attachment and
  // search row must all survive.
  EXPECT_THROW(db::save_body(conn, id, body("new words", {{"first", "text/plain", 1, std::nullopt},
                                                           {"second", "text/plain", 1, std::nullopt}})),
               db::SqlError);
  EXPECT_FALSE(conn.in_transaction());
  MessageDetail d = db::message_detail(conn, id);
  EXPECT_EQ(d.plain, "old words");
  EXPECT_THAT(d.attachments, ElementsAre(Attachment{"old.txt", "text/plain", 1}));
  EXPECT_EQ(db::search(conn, "old", {}, 0, 10).size(), 1u);

  // A body for a message that no longer exists stores nothing.
  EXPECT_THROW(db::save_body(conn, 4242, body("x")), db::SqlError);
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 1);
}

// Messages and bodies stored as one batch: their full-text rows are written
// at the commit, and a batch left without commit leaves nothing behind.
TEST_F(Bodies, BatchWritesTheIndexAtCommitOrNothingAtAll) {
  // This message already has a search row from insertion; its subject stays searchable whatever
  // happens to the batch.
  std::int64_t stored = add_message(acc, inbox, {.subject = "stored"});
  db::NewMessage fresh;
  fresh.uid = 2;
  fresh.account_id = acc;
  fresh.folder_id = inbox;
  fresh.header.subject = "quokka";
  fresh.header.from_address = "ann@example.org";
  auto found = [&](const char* word) { return db::search(conn, word, {}, 0, 10).size(); };
  // First the batch is dropped without commit, then the same writes are committed. Messages,
  // bodies and search rows go from 1/0/1 to 2/2/2, since the stored message's search row is
  // rewritten rather than added.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "left");
    std::int64_t id = 0;
    {
      db::WriteBatch batch(conn);
      id = db::insert_message(batch, fresh);
      db::save_body(batch, id, body("wombat"));
      db::save_body(batch, stored, body("numbat"));
      if (commit) batch.commit();
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count("SELECT count(*) FROM messages"), commit ? 2 : 1);
    EXPECT_EQ(count("SELECT count(*) FROM bodies"), commit ? 2 : 0);
    EXPECT_EQ(count("SELECT count(*) FROM search_index"), commit ? 2 : 1);
    EXPECT_EQ(found("quokka"), commit ? 1u : 0u);
    EXPECT_EQ(found("wombat"), commit ? 1u : 0u);
    EXPECT_EQ(found("numbat"), commit ? 1u : 0u);
    EXPECT_EQ(found("stored"), 1u);
    if (commit) {
      EXPECT_EQ(db::message_detail(conn, id).plain, "wombat");
    }
  }
}

TEST_F(Bodies, UnsubscribeKinds) {
  std::int64_t trusted_acc = acc;
  db::set_setting(conn, db::auth_server_key(trusted_acc), "mx.example");
  const std::string confirmed = "id=mx.example;dmarc=pass";
  const std::string unconfirmed = "id=mx.other;dmarc=pass";
  const std::string both = R"({"https":"https://list.example/u?x=1","mailto":"mailto:leave@list.example","oneClick":true})";
  const std::string https_one_click = R"({"https":"https://list.example/u","mailto":null,"oneClick":true})";
  const std::string https_only = R"({"https":"https://list.example:8443/u","mailto":null,"oneClick":false})";
  struct Case {
    std::string auth, data;
    std::optional<std::string> kind, to;
  } cases[] = {
      {confirmed, both, "one-click", "list.example"},
      {unconfirmed, both, "mail", "leave@list.example"},
      {confirmed, https_one_click, "one-click", "list.example"},
      {unconfirmed, https_one_click, "link", "list.example"},
      {confirmed, https_only, "link", "list.example:8443"},
      {confirmed, "", std::nullopt, std::nullopt},
      {confirmed, "not json", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::int64_t id = add_message(acc, inbox, {.auth = c.auth, .unsubscribe = c.data});
    MessageDetail d = db::message_detail(conn, id);
    EXPECT_EQ(d.unsubscribe, c.kind) << c.auth << " " << c.data;
    EXPECT_EQ(d.unsubscribe_to, c.to) << c.auth << " " << c.data;
  }
  // Without a trusted server yet nothing is confirmed.
  std::int64_t other = add_account("o@x.org");
  std::int64_t id = add_message(other, add_folder(other, "INBOX", "inbox"), {.auth = confirmed, .unsubscribe = both});
  EXPECT_EQ(db::message_detail(conn, id).unsubscribe, "mail");

  db::UnsubscribeInfo info = db::unsubscribe_info(conn, add_message(acc, inbox, {.auth = confirmed, .unsubscribe = both}));
  EXPECT_EQ(info.account_id, acc);
  EXPECT_TRUE(info.confirmed);
  EXPECT_EQ(info.data.mailto, "mailto:leave@list.example");
  // A message without a record is unconfirmed and yields a default Unsubscribe.
  info = db::unsubscribe_info(conn, add_message(acc, inbox, {}));
  EXPECT_FALSE(info.confirmed);
  EXPECT_EQ(info.data, Unsubscribe{});
  EXPECT_THROW(db::unsubscribe_info(conn, 9999), Error);
}

TEST_F(Bodies, MissingBodiesAndCounts) {
  std::int64_t old = add_message(acc, inbox, {.uid = 1, .date = 100});
  std::int64_t mid = add_message(acc, archive, {.uid = 2, .date = 200});
  std::int64_t recent = add_message(acc, inbox, {.uid = 3, .date = 300});
  add_message(acc, inbox, {.uid = std::nullopt, .date = 400});  // local copy: cannot be fetched
  std::int64_t stored = add_message(acc, inbox, {.uid = 5, .date = 500});
  db::save_body(conn, stored, body("x"));

  // Lists server messages without a body, newest first. The copy without a UID and the one with a
  // saved body are left out.
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 0, 0),
              ElementsAre(db::Fetchable{recent, "INBOX", 3}, db::Fetchable{mid, "Archive", 2},
                          db::Fetchable{old, "INBOX", 1}));
  // The fourth argument is a date bound: mid, dated exactly 200, stays and old, dated 100, drops.
  // A limit of 0 returns nothing.
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 200, 0), ElementsAre(db::Fetchable{recent, "INBOX", 3},
                                                                   db::Fetchable{mid, "Archive", 2}));
  EXPECT_TRUE(db::missing_bodies(conn, acc, 0, 0, 0).empty());
  // One stored body against five messages, the UID-less copy included.
  EXPECT_EQ(db::body_counts(conn, acc), (db::BodyCounts{1, 5}));

  std::vector<std::uint32_t> asked{3, 9, 5, 3};
  // The result follows the asked UIDs, so the duplicate 3 appears twice. 9 is unknown, and 5
  // already has a body.
  EXPECT_THAT(db::without_body(conn, inbox, asked),
              ElementsAre(db::BodylessUid{recent, 3}, db::BodylessUid{recent, 3}));
  EXPECT_TRUE(db::without_body(conn, inbox, {}).empty());
}

TEST_F(Bodies, Placements) {
  std::int64_t server = add_message(acc, inbox, {.uid = 7});
  std::int64_t local = add_message(acc, archive, {.uid = std::nullopt});
  EXPECT_EQ(db::location(conn, server), (db::Location{acc, "INBOX", 7}));
  // location needs a server UID, so the local copy and an unknown id give nullopt; placement still
  // reports the local copy's folder.
  EXPECT_EQ(db::location(conn, local), std::nullopt);
  EXPECT_EQ(db::location(conn, 999), std::nullopt);
  EXPECT_EQ(db::placement(conn, local), (db::Placement{acc, archive, "Archive", "archive", std::nullopt}));
  EXPECT_EQ(db::placement(conn, server), (db::Placement{acc, inbox, "INBOX", "inbox", 7u}));
  EXPECT_EQ(db::placement(conn, 999), std::nullopt);
  EXPECT_EQ(db::local_uids(conn, inbox), (std::set<std::uint32_t>{7}));
  EXPECT_TRUE(db::local_uids(conn, archive).empty());

  conn.exec("UPDATE message_folders SET uid = 4294967296 WHERE message_id = " + std::to_string(server));
  EXPECT_THROW(db::location(conn, server), db::SqlError);
  EXPECT_THROW(db::local_uids(conn, inbox), db::SqlError);
}

TEST_F(Bodies, DeleteUids) {
  std::int64_t a = add_message(acc, inbox, {.uid = 1});
  add_message(acc, inbox, {.uid = 2});
  add_message(acc, inbox, {.uid = 3});
  add_message(acc, archive, {.uid = 1});
  db::save_body(conn, a, body("gone", {{"x", "text/plain", 1, std::nullopt}}));

  // Only the given folder is affected: UID 1 in Archive stays and the unknown 99 is ignored. The
  // deleted message's body and attachments go with it, leaving two search rows.
  db::delete_uids(conn, inbox, std::vector<std::uint32_t>{1, 3, 99});
  EXPECT_EQ(db::local_uids(conn, inbox), (std::set<std::uint32_t>{2}));
  EXPECT_EQ(db::local_uids(conn, archive), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM search_index"), 2);

  // The second deletion fails: the first one is undone too.
  conn.exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON messages WHEN old.subject = 'stop'"
            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  add_message(acc, inbox, {.uid = 10});
  add_message(acc, inbox, {.uid = 11, .subject = "stop"});
  // UID 10 is deleted before the trigger refuses 11; both must remain afterwards.
  EXPECT_THROW(db::delete_uids(conn, inbox, std::vector<std::uint32_t>{10, 11}), db::SqlError);
  EXPECT_EQ(db::local_uids(conn, inbox), (std::set<std::uint32_t>{2, 10, 11}));
  EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Bodies, MissingHeaderInfo) {
  std::int64_t reset = add_message(acc, inbox, {.uid = 1, .date = 10});
  std::int64_t newer = add_message(acc, inbox, {.uid = 2, .date = 20});
  add_message(acc, inbox, {.uid = std::nullopt, .date = 30});
  std::int64_t fresh = add_message(acc, inbox, {.uid = 4, .date = 40});
  EXPECT_TRUE(db::missing_header_info(conn, acc, 10, 0).empty());  // insertion always writes a check
  // Clearing auth marks a message as lacking header info; results come newest first, the UID-less
  // copy is excluded, and the limit caps the count.
  conn.exec("UPDATE messages SET auth = NULL WHERE id <> " + std::to_string(fresh));
  EXPECT_THAT(db::missing_header_info(conn, acc, 10, 0),
              ElementsAre(db::Fetchable{newer, "INBOX", 2}, db::Fetchable{reset, "INBOX", 1}));
  EXPECT_THAT(db::missing_header_info(conn, acc, 1, 0), ElementsAre(db::Fetchable{newer, "INBOX", 2}));
}

}  // namespace

namespace {

TEST_F(Bodies, MessagesRefusedThreeTimesLeaveTheBacklogsForADayOrUntilTheyMove) {
  const std::int64_t refused = add_message(acc, inbox, {.uid = 1, .date = 100});
  const std::int64_t other = add_message(acc, inbox, {.uid = 2, .date = 50});
  conn.exec("UPDATE messages SET auth = NULL");
  // A refusal counts only if it comes at least refusal_spacing after the last counted one and
  // names the placement's UID. Here t0 and t0+hour count (2), while t0+hour-1 and UID 7 do not. At
  // two counts the message is still listed, ahead of the older one by date.
  const std::int64_t hour = db::refusal_spacing, t0 = 1'800'000'000;
  db::count_refusal(conn, refused, 1, t0);
  db::count_refusal(conn, refused, 1, t0 + hour - 1);  // within the hour: not counted
  db::count_refusal(conn, refused, 1, t0 + hour);
  db::count_refusal(conn, refused, 7, t0 + 3 * hour);  // not its UID: not counted for it
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 0, t0 + 3 * hour),
              ElementsAre(db::Fetchable{refused, "INBOX", 1}, db::Fetchable{other, "INBOX", 2}));
  const std::int64_t third = t0 + 2 * hour;
  // The third counted refusal gives the message up: it leaves the account and folder body backlogs
  // and the header backlog.
  db::count_refusal(conn, refused, 1, third);
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 0, third), ElementsAre(db::Fetchable{other, "INBOX", 2}));
  EXPECT_THAT(db::missing_folder_bodies(conn, acc, inbox, 10, 0, third), ElementsAre(db::BodylessUid{other, 2}));
  EXPECT_THAT(db::missing_header_info(conn, acc, 10, third), ElementsAre(db::Fetchable{other, "INBOX", 2}));
  // It stays listed, without a body.
  EXPECT_EQ(db::location(conn, refused), (db::Location{acc, "INBOX", 1}));
  EXPECT_FALSE(db::has_body(conn, refused));
  db::save_body(conn, other, body("x"));
  EXPECT_TRUE(db::missing_bodies(conn, acc, 10, 0, third).empty());
  // Told without a walk of the account: only the given-up placements are read.
  const std::string plan = plans_of([&] { db::missing_bodies(conn, acc, 10, 0, third); });
  // The plan walks the refused-placements index instead of scanning messages by date.
  EXPECT_THAT(plan, testing::HasSubstr("SCAN mf USING INDEX message_folders_refused"));
  EXPECT_THAT(plan, testing::Not(testing::HasSubstr("messages_by_date")));
  EXPECT_TRUE(db::missing_folder_bodies(conn, acc, inbox, 10, 0, third).empty());

  // A day after the last counted refusal it gets another try.
  const std::int64_t next_day = third + db::given_up_for;
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 0, next_day), ElementsAre(db::Fetchable{refused, "INBOX", 1}));
  EXPECT_THAT(db::missing_folder_bodies(conn, acc, inbox, 10, 0, next_day), ElementsAre(db::BodylessUid{refused, 1}));
  // Refused once more, it is given up for another day; delivered, it starts again at 0.
  db::count_refusal(conn, refused, 1, next_day);
  EXPECT_TRUE(db::missing_bodies(conn, acc, 10, 0, next_day).empty());
  db::clear_refusals(conn, refused);
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 0, next_day), ElementsAre(db::Fetchable{refused, "INBOX", 1}));

  // Moved, it is another message on the server: asked for again.
  for (std::int64_t at : {t0, t0 + hour, t0 + 2 * hour}) db::count_refusal(conn, refused, 1, at);
  EXPECT_TRUE(db::missing_bodies(conn, acc, 10, 0, third).empty());
  // Moving gives a new folder and UID, so the three counted refusals no longer apply and it is
  // asked for again in both backlogs.
  db::move_local(conn, refused, archive, 9);
  EXPECT_THAT(db::missing_bodies(conn, acc, 10, 0, third), ElementsAre(db::Fetchable{refused, "Archive", 9}));
  EXPECT_THAT(db::missing_header_info(conn, acc, 10, third),
              ElementsAre(db::Fetchable{refused, "Archive", 9}, db::Fetchable{other, "INBOX", 2}));
}

// New messages have no row yet: their header refusals are kept per folder,
// UIDVALIDITY and UID.
TEST_F(Bodies, HeaderRefusalsArePerFolderUidValidityAndUid) {
  const std::int64_t hour = db::refusal_spacing, t0 = 1'800'000'000;
  // Returns the new count, or nullopt for a refusal too close to the last counted one. Counts are
  // keyed by folder, UIDVALIDITY and UID, so each differing key starts at 1.
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 5, t0), 1);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 5, t0 + 10), std::nullopt);  // within the hour
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 5, t0 + hour), 2);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 8, 5, t0 + hour), 1);  // another UIDVALIDITY
  EXPECT_EQ(db::count_header_refusal(conn, archive, 7, 5, t0 + hour), 1);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 6, t0 + hour), 1);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 5, t0 + 2 * hour), 3);
  // counted holds every UID with a record, and given_up those with three counts still within
  // given_up_for of the last one.
  const db::HeaderRefusals seen = db::header_refusals(conn, inbox, 7, t0 + 2 * hour);
  EXPECT_EQ(seen.counted, (std::set<std::uint32_t>{5, 6}));
  EXPECT_EQ(seen.given_up, (std::set<std::uint32_t>{5}));
  EXPECT_TRUE(db::header_refusals(conn, inbox, 7, t0 + 2 * hour + db::given_up_for).given_up.empty());
  // Stored at last: forgotten, with those of any other UIDVALIDITY.
  const std::uint32_t stored[] = {5};
  // Clears UID 5 under UIDVALIDITY 7 and every record of other UIDVALIDITY values in this folder;
  // Archive's records are untouched.
  db::clear_header_refusals(conn, inbox, 7, stored);
  EXPECT_EQ(db::header_refusals(conn, inbox, 7, t0).counted, (std::set<std::uint32_t>{6}));
  EXPECT_TRUE(db::header_refusals(conn, inbox, 8, t0).counted.empty());
  EXPECT_EQ(db::header_refusals(conn, archive, 7, t0).counted, (std::set<std::uint32_t>{5}));
}

// Refused in rounds that served nothing else, a header's first refusal is
// only seen; the next one an hour or more after it counts, and so does one
// in a round where others were served.
TEST_F(Bodies, AHeaderRefusalSeenAloneCountsAnHourLater) {
  const std::int64_t hour = db::refusal_spacing, t0 = 1'800'000'000;
  // false marks a round that served nothing else. The first refusal returns 0 (seen), one before
  // the hour is ignored, and one at t0+hour counts 1. For UID 10, a refusal in a round that did
  // serve others counts 1 just 10 seconds after the seen-only one.
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 9, t0, false), 0);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 9, t0 + hour - 1, false), std::nullopt);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 9, t0 + hour, false), 1);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 9, t0 + hour + 10, false), std::nullopt);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 10, t0, false), 0);
  EXPECT_EQ(db::count_header_refusal(conn, inbox, 7, 10, t0 + 10), 1);
  // Seen, not counted: still asked, and forgotten like the others.
  const db::HeaderRefusals seen = db::header_refusals(conn, inbox, 7, t0 + hour);
  // Both seen-only and counted UIDs are listed as counted, none are given up, and some are due to
  // be asked.
  EXPECT_EQ(seen.counted, (std::set<std::uint32_t>{9, 10}));
  EXPECT_TRUE(seen.given_up.empty());
  EXPECT_TRUE(seen.any_due());
}

}  // namespace
