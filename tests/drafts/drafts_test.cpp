/*
 * Tests saving, building, uploading and taking up drafts, and the checks made when a signature is
 * saved. Most tests drive drafts::save_draft and drafts::edit_server_draft through a shared
 * database handle with a fake clock and a wake-up recorder. They then inspect the stored message
 * id, the queued pending operations or the raw message that drafts::build produces. The server
 * tests run against one IMAP server started per suite, upload with drafts::upload and read the
 * Drafts mailbox back through the server's admin tool, so each clears that mailbox first. The last
 * two tests call the HTML splitting and signature checks directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "db/bodies.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "db/queue.hpp"
#include "drafts/edit.hpp"
#include "drafts/from_message.hpp"
#include "drafts/save.hpp"
#include "drafts/signature.hpp"
#include "drafts/upload.hpp"
#include "imap/connect.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "support/failure_of.hpp"
#include "support/imap_probe.hpp"
#include "support/imap_relay.hpp"
#include "support/store_fixture.hpp"
#include "sync/server_ops.hpp"

namespace {

using testing_support::Dovecot;
using testing_support::failure_of;

// Adds a handle for the draft code, a fake clock and a wake-up log to the store fixture.
class DraftsTest : public store_test::StoreTest {
 protected:
  // Opens a second handle on the store file the fixture's helpers write to; the draft code reads
  // through it, so folders and messages added by the helpers are visible to it. The context's
  // clock returns the clock field, and each wake-up request is logged as an account and a number
  // of seconds.
  void SetUp() override {
    handle = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey));
    context.now = [this] { return clock; };
    context.wake_later = [this](std::int64_t account, std::chrono::seconds delay) {
      wakes.emplace_back(account, delay.count());
    };
  }

  std::int64_t save(std::optional<std::int64_t> id, const std::string& content,
                    std::optional<std::string> message_id = std::nullopt) {
    return drafts::save_draft(handle, id, account, content, message_id, context);
  }
  // Message-ID stored for a draft, without angle brackets; it dereferences both the draft lookup
  // and its id, so the draft must exist and have one.
  std::string stored_id(std::int64_t draft) { return *db::draft(*db::lock(*handle), draft)->message_id; }
  // The account's operation queued last; none when nothing is queued.
  std::optional<db::Op> last_op() {
    std::vector<db::Op> ops = db::due_ops(conn, account, clock);
    if (ops.empty()) return std::nullopt;
    return ops.back();
  }

  db::Handle handle;
  drafts::SaveContext context;
  // Fake time in seconds, starting at 5000; tests advance it by hand.
  std::int64_t clock = 5000;
  std::vector<std::pair<std::int64_t, std::int64_t>> wakes;
  // Created when the fixture is constructed, before SetUp runs; a test may switch it to another
  // account for a while.
  std::int64_t account = add_account("ann@mail.example.com");
};

TEST_F(DraftsTest, MessageIdsAreMadeOnceAndNeverEmptyOrShared) {
  auto first = save(std::nullopt, "{}");
  // A new draft gets 32 lowercase hex digits at the domain of the account's address.
  EXPECT_TRUE(std::regex_match(stored_id(first), std::regex("[0-9a-f]{32}@mail\\.example\\.com")));
  auto kept = stored_id(first);
  clock += 1;
  // Saving again under the same id updates the draft in place and keeps the id made the first
  // time.
  EXPECT_EQ(save(first, "{\"subject\":\"x\"}"), first);
  EXPECT_EQ(stored_id(first), kept);

  // A usable id passed in is stored without its angle brackets.
  EXPECT_EQ(stored_id(save(std::nullopt, "{}", "<given@example.org>")), "given@example.org");
  for (const char* unusable : {"<>", "  ", "<a b@x>", "no-at-sign", "given@example.org", "<x@example.>", "<a@b@example.org>"}) {
    auto id = stored_id(save(std::nullopt, "{}", std::string(unusable)));
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}@mail\\.example\\.com"))) << unusable << " gave " << id;
  }
  // The last save of the loop, at clock 5001, asks for this account to be woken six seconds later.
  EXPECT_EQ(wakes.back(), (std::pair<std::int64_t, std::int64_t>{account, 6}));

  // A domain written with its trailing dot gives ids without it.
  std::int64_t first_account = account;
  account = add_account("bob@example.org.");
  EXPECT_TRUE(std::regex_match(stored_id(save(std::nullopt, "{}")), std::regex("[0-9a-f]{32}@example\\.org")));
  // Puts ann's account back for the rest of the test.
  account = first_account;

  // Two saves leave one waiting upload, due five seconds after the last.
  auto s = conn.prepare("SELECT count(*), max(not_before) FROM pending_ops WHERE kind = 'draft-upload' AND payload = ?1");
  // The payload is matched as exact JSON text, so it must be written without spaces.
  s.bind(1, "{\"draftId\":" + std::to_string(first) + "}");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.int64(0), 1);
  // 5006 is the last save's time, 5001, plus five; the earlier save at 5000 left no second row.
  EXPECT_EQ(s.int64(1), 5006);

  // When the random source fails, saving a new draft fails with the source's message unchanged.
  context.random = [](std::span<unsigned char>) { throw Error("No random numbers available: test"); };
  EXPECT_EQ(failure_of([&] { save(std::nullopt, "{}"); }), "No random numbers available: test");
}

TEST_F(DraftsTest, BuildTakesWhatCanBeUploaded) {
  auto draft = save(std::nullopt, "{}");
  // Building needs a Drafts folder on the account; without one it yields nothing rather than
  // failing.
  EXPECT_FALSE(drafts::build(handle, draft));  // no Drafts folder yet
  add_folder(account, "Drafts", "drafts");
  // An unknown draft id also yields nothing.
  EXPECT_FALSE(drafts::build(handle, 999));

  // Only a file recorded as picked that still exists is attached: kept is both, gone was picked
  // but never written, and unpicked exists but was never picked.
  std::string kept = dir.file("kept.txt"), gone = dir.file("gone.txt"), unpicked = dir.file("unpicked.txt");
  std::ofstream(kept) << "kept";
  std::ofstream(unpicked) << "never picked";
  db::remember_picked(conn, kept);
  db::remember_picked(conn, gone);
  // The to value is not an address and is dropped, cc passes through, bcc must appear nowhere in
  // the raw message, and the reply target loses its brackets in the parsed header.
  nlohmann::json content = {{"to", "not an address"},  {"cc", "Cy <cy@example.net>"}, {"bcc", "secret@example.net"},
                            {"subject", "Plan"},       {"html", "<p>Body</p>"},        {"quote", "<p>Quoted</p>"},
                            {"attachments", {kept, gone, unpicked}}, {"inReplyTo", "<orig@example.org>"}};
  save(draft, content.dump());
  auto upload = drafts::build(handle, draft);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->folder_path, "Drafts");
  EXPECT_EQ(upload->message_id, stored_id(draft));
  auto header = parse::parse_header(upload->raw);
  EXPECT_EQ(header.message_id, upload->message_id);
  EXPECT_EQ(header.to_list, "");
  EXPECT_EQ(header.cc_addresses, "Cy <cy@example.net>");
  EXPECT_EQ(header.in_reply_to, std::optional<std::string>("orig@example.org"));
  EXPECT_EQ(upload->raw.find("secret@"), std::string::npos);
  auto body = parse::parse_body(upload->raw);
  // The quote becomes part of the body text.
  EXPECT_NE(body.text.find("Quoted"), std::string::npos);
  ASSERT_EQ(body.attachments.size(), 1u);
  EXPECT_EQ(body.attachments[0].name, "kept.txt");

  save(draft, "{\"html\":\"<p>Only</p>\",\"quote\":\"\"}");
  upload = drafts::build(handle, draft);
  // With an empty quote, no line break is added to join the text and the quote.
  EXPECT_EQ(upload->raw.find("<br>"), std::string::npos);
  save(draft, "not json");
  // Content that is not JSON makes build fail with a message instead of yielding nothing.
  EXPECT_FALSE(failure_of([&] { drafts::build(handle, draft); }).empty());
}

// Adds a live IMAP server to the draft fixture for upload and removal tests.
class DraftsServerTest : public DraftsTest {
 protected:
  // One server process serves every test of the suite; mail left by an earlier test stays, which
  // is why tests clear Drafts first.
  static void SetUpTestSuite() { server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  imap::Session connect() {
    imap::ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    // Signs in over TLS, trusting the server's own CA file.
    return rt.block_on(imap::connect_with(ServerSettings{"localhost", server->imaps_port(), Security::tls, user},
                                          Secret::password(Dovecot::password), options));
  }
  // Asks the server's admin tool for every Message-ID header in Drafts and keeps the text between
  // the angle brackets of each.
  std::vector<std::string> ids_in_drafts() {
    auto out = server->doveadm("fetch -u " + user + " hdr.message-id mailbox Drafts ALL");
    std::vector<std::string> ids;
    std::regex id("<([^>]*)>");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator(); ++it)
      ids.push_back((*it)[1]);
    return ids;
  }
  void clear_drafts() { server->doveadm("expunge -u " + user + " mailbox Drafts ALL"); }
  void put(const std::string& message_id) {
    // Delivers a minimal message whose only identity is the given Message-ID, with the subject
    // other.
    server->deliver(user, "Drafts", "Message-ID: " + message_id + "\r\nSubject: other\r\n\r\nx\r\n");
  }

  platform::Runtime rt{1};
  std::string user = Dovecot::user;
  // Made in SetUpTestSuite and deleted in TearDownTestSuite.
  static inline Dovecot* server = nullptr;
};

TEST_F(DraftsServerTest, UploadReplacesTheOlderCopyOnly) {
  clear_drafts();
  add_folder(account, "Drafts", "drafts");
  // The given id is stored as is. The two messages put next share text with it: one id contains
  // it, the other extends its domain.
  auto draft = save(std::nullopt, "{\"subject\":\"one\"}", "abc@x.example");
  put("<xabc@x.example>");    // holds the id as a substring
  put("<abc@x.example.org>");
  auto session = connect();
  rt.block_on(drafts::upload(handle, session, draft));
  save(draft, "{\"subject\":\"two\"}");
  // The second upload must replace the first copy, leaving one copy, with the subject two.
  rt.block_on(drafts::upload(handle, session, draft));
  auto ids = ids_in_drafts();
  std::sort(ids.begin(), ids.end());
  // Both look-alike ids survive the two uploads, so removal matches the whole Message-ID.
  EXPECT_EQ(ids, (std::vector<std::string>{"abc@x.example", "abc@x.example.org", "xabc@x.example"}));
  auto subjects = server->doveadm("fetch -u " + user + " hdr.subject mailbox Drafts HEADER Message-ID abc@x.example");
  EXPECT_NE(subjects.find("two"), std::string::npos);
  EXPECT_EQ(subjects.find("one"), std::string::npos);

  // Removing every copy leaves the other messages; an empty id is refused
  // and removes nothing.
  EXPECT_FALSE(failure_of([&] { rt.block_on(sync::remove_draft_copies(session, "Drafts", "", false)); }).empty());
  EXPECT_FALSE(failure_of([&] { rt.block_on(sync::remove_draft_copies(session, "Drafts", "<>", false)); }).empty());
  // Two quote characters are not refused, yet they match no message, so all three stay.
  rt.block_on(sync::remove_draft_copies(session, "Drafts", "\"\"", false));
  EXPECT_EQ(ids_in_drafts().size(), 3u);
  rt.block_on(sync::remove_draft_copies(session, "Drafts", "<abc@x.example>", false));
  ids = ids_in_drafts();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"abc@x.example.org", "xabc@x.example"}));
  // Removing from a folder that does not exist fails.
  EXPECT_FALSE(
      failure_of([&] { rt.block_on(sync::remove_draft_copies(session, "NoSuchFolder", "abc@x.example", false)); })
          .empty());
}

// A draft that needs twice the silence bound to reach the server over a slow
// uplink is uploaded whole, once: the bound is on the upload's progress. It
// holds from the first command after the sign-in, which waits within the
// opening's own limit.
TEST_F(DraftsServerTest, ADraftSlowerToUploadThanTheSilenceBoundArrivesWholeOnce) {
  clear_drafts();
  add_folder(account, "Drafts", "drafts");
  std::string html;
  while (html.size() < 600'000) html += "<p>" + std::string(70, 'w') + "</p>";
  // A marker after the last paragraph shows the server received the body to its end.
  html += "<p>END-OF-DRAFT</p>";
  const auto draft = save(std::nullopt, nlohmann::json{{"subject", "long"}, {"html", html}}.dump(), "long@x.example");
  testing_support::ImapRelay relay(server->imap_port());
  relay.pace(150'000);  // bytes a second
  imap::ConnectOptions options;
  // Two minutes for opening the connection, and four seconds without progress for each command
  // after it.
  options.limit = std::chrono::minutes(2);
  options.client.inactivity = std::chrono::seconds(4);
  auto session = rt.block_on(imap::connect_with(
      ServerSettings{"127.0.0.1", relay.port(), Security::none, user}, Secret::password(Dovecot::password), options));
  // Counting starts here, so the sign-in's traffic is left out.
  const std::size_t before = relay.passed();
  rt.block_on(drafts::upload(handle, session, draft));
  // More passed than the link carries within the bound.
  EXPECT_GT(relay.passed() - before, 4 * 150'000u);
  // Exactly one copy, so the slow upload was neither cut off nor sent twice.
  EXPECT_EQ(ids_in_drafts(), std::vector<std::string>{"long@x.example"});
  const std::string text = server->doveadm("fetch -u " + user + " text mailbox Drafts ALL");
  EXPECT_NE(text.find("END-OF-DRAFT"), std::string::npos);
}

// A draft taken up from another client's copy that has no Message-ID: its
// first upload removes that copy by its UID and nothing else; a draft deleted
// before any upload queues the removal and drops the local copy at once.
TEST_F(DraftsServerTest, ACopyWithoutMessageIdIsReplacedByItsUid) {
  clear_drafts();
  const std::int64_t folder = add_folder(account, "Drafts", "drafts");
  const std::string original = "To: eve@example.org\r\nSubject: Plain\r\n\r\nNo id.\r\n";
  // This copy has no Message-ID, so only its UID can identify it later.
  server->deliver(user, "Drafts", original);
  put("<other@x.example>");
  auto session = connect();
  const auto uids = rt.block_on(testing_support::folder_contents(session, "Drafts"));
  // uids[0] is taken to be the plain copy, which was delivered first.
  ASSERT_EQ(uids.size(), 2u);
  Msg plain;
  plain.uid = uids[0].uid;
  plain.subject = "Plain";
  // The local record carries the server UID, so the taking-up can note which copy it replaces.
  const std::int64_t message = add_message(account, folder, plain);
  const std::filesystem::path files = dir.path() / "returned";

  const LocalDraft draft = drafts::edit_server_draft(handle, message, original, files, context);
  const nlohmann::json content = nlohmann::json::parse(draft.content);
  EXPECT_EQ(content["to"], "eve@example.org");
  EXPECT_EQ(content["subject"], "Plain");
  EXPECT_EQ(content["ownSignature"], "");
  // With no UIDVALIDITY stored for the folder, the record holds only the folder path and the UID.
  EXPECT_EQ(db::draft_replaces(conn, draft.id), (nlohmann::json{{"srcPath", "Drafts"}, {"uid", plain.uid.value()}}));
  rt.block_on(drafts::upload(handle, session, draft.id));
  auto ids = ids_in_drafts();
  std::sort(ids.begin(), ids.end());
  // The plain copy is gone, the unrelated one stays, and the new copy bears the draft's own id.
  EXPECT_EQ(ids, (std::vector<std::string>{stored_id(draft.id), "other@x.example"}));
  // Once the copy is replaced, the record of what the draft replaces is cleared.
  EXPECT_EQ(db::draft_replaces(conn, draft.id), std::nullopt);

  // Deleted before its first copy landed: the original goes with it.
  const std::uint32_t uid = rt.block_on(testing_support::append_message(session, "Drafts", original));
  plain.uid = uid;
  const std::int64_t again = add_message(account, folder, plain);
  const LocalDraft second = drafts::edit_server_draft(handle, again, original, files, context);
  // Deleting before any upload drops the local message at once and queues an expunge of that UID
  // as the last operation.
  ASSERT_TRUE(db::delete_draft(conn, second.id));
  EXPECT_FALSE(db::placement(conn, again));
  const std::optional<db::Op> removal = last_op();
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->kind, "expunge");
  EXPECT_EQ(removal->payload["uid"], uid);

  // Only a message of a Drafts folder is taken up.
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  const std::int64_t received = add_message(account, inbox, Msg{});
  // The message must sit in a Drafts folder; taken from INBOX, the taking-up fails with
  // kNotADraft.
  EXPECT_EQ(failure_of([&] { drafts::edit_server_draft(handle, received, original, files, context); }),
            drafts::kNotADraft);
}

// A draft taken up with an attachment whose name is longer than a file name
// may be (100 times "€", 300 bytes): the file on disk has a shortened name,
// the draft keeps the mail's, and its upload carries the mail's. A taking-up
// that fails after writing some of the files leaves none of them.
TEST_F(DraftsTest, TakenUpFilesKeepTheMailsNameAndAFailedTakingUpLeavesNone) {
  const std::int64_t folder = add_folder(account, "Drafts", "drafts");
  std::string long_name, encoded;
  // Each euro sign is three bytes, so the name is 300 bytes; its percent-encoded form goes into
  // the filename* parameter.
  for (int i = 0; i < 100; ++i) {
    long_name += "\u20ac";
    encoded += "%E2%82%AC";
  }
  const std::string original =
      "From: ann@mail.example.com\r\nTo: eve@example.org\r\nSubject: Long\r\nMessage-ID: <long@x.example>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=utf-8''" +
      encoded + "\r\n\r\nthe long one\r\n"
      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=notes.txt\r\n\r\nnotes\r\n"
      "--b--\r\n";
  Msg message;
  message.uid = 4;
  const std::int64_t stored = add_message(account, folder, message);
  const std::filesystem::path files = dir.path() / "returned";

  const LocalDraft draft = drafts::edit_server_draft(handle, stored, original, files, context);
  const nlohmann::json content = nlohmann::json::parse(draft.content);
  ASSERT_EQ(content["attachments"].size(), 2u);
  const std::string kept = content["attachments"][0];
  const std::string on_disk = std::filesystem::path(kept).filename().string();
  // The file name on disk is cut to at most 255 bytes and is a leading part of the real name.
  EXPECT_LE(on_disk.size(), 255u);
  EXPECT_TRUE(long_name.starts_with(on_disk)) << on_disk;
  // Only the attachment whose file name differs from the mail's gets an entry mapping its path to
  // the full name; notes.txt needs none.
  EXPECT_EQ(content["attachmentNames"], nlohmann::json::array({{{"path", kept}, {"name", long_name}}}));
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the long one");
  const std::optional<drafts::Upload> upload = drafts::build(handle, draft.id);
  ASSERT_TRUE(upload);
  // The first attachment of the rebuilt message carries the full 300-byte name again.
  auto part = parse::attachment_part(upload->raw, 0);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->name, long_name);

  // The second file's folder cannot be made: the first file goes again.
  context.random = [](std::span<unsigned char> out) { std::fill(out.begin(), out.end(), 0xab); };
  const std::filesystem::path taking_up = files / "draft-abababababababab";
  std::filesystem::create_directories(taking_up);
  std::ofstream(taking_up / "1") << "in the way";
  EXPECT_TRUE(failure_of([&] { drafts::edit_server_draft(handle, stored, original, files, context); })
                  .starts_with("Could not keep the attachments of the message: "));
  // After the failure the whole folder is removed, the blocking file included.
  EXPECT_FALSE(std::filesystem::exists(taking_up));
  // No second draft is stored either; only the one from the successful taking-up remains.
  EXPECT_EQ(db::list_drafts(*db::lock(*handle)).size(), 1u);
}

// A template reused by another client: two drafts with one Message-ID. The
// one taken up gets an id of its own; its upload and its deletion remove only
// its own copies and the copy it was taken from, by UID under that copy's
// UIDVALIDITY, so after the folder is renumbered another message with that
// UID stays.
TEST_F(DraftsServerTest, ATakenUpCopyIsReplacedAloneAndOnlyUnderItsUidValidity) {
  clear_drafts();
  const std::int64_t folder = add_folder(account, "Drafts", "drafts");
  const auto draft_with = [](const std::string& subject) {
    return "Message-ID: <template-1@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\n\r\nHi.\r\n";
  };
  server->deliver(user, "Drafts", draft_with("Template"));
  server->deliver(user, "Drafts", draft_with("Invoice for Bob"));
  // Reads the mailbox's UIDVALIDITY and stores it on the local folder, so the taking-up records it
  // with the UID.
  const std::string status = server->doveadm("mailbox status -u " + user + " uidvalidity Drafts");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(status, found, std::regex("uidvalidity=([0-9]+)")));
  const std::uint32_t validity = static_cast<std::uint32_t>(std::stoul(found[1]));
  conn.cached("UPDATE folders SET uid_validity = ?2 WHERE id = ?1").bind_all(folder, validity).run();
  auto session = connect();
  const auto uids = rt.block_on(testing_support::folder_contents(session, "Drafts"));
  ASSERT_EQ(uids.size(), 2u);
  Msg template_copy, invoice_copy;
  template_copy.uid = uids[0].uid;
  template_copy.subject = "Template";
  invoice_copy.uid = uids[1].uid;
  invoice_copy.subject = "Invoice for Bob";
  // Both local records share one Message-ID, as the two server copies do.
  template_copy.message_id = invoice_copy.message_id = "template-1@example.org";
  const std::int64_t template_message = add_message(account, folder, template_copy);
  const std::int64_t invoice_message = add_message(account, folder, invoice_copy);
  const std::filesystem::path files = dir.path() / "returned";

  const LocalDraft invoice = drafts::edit_server_draft(handle, invoice_message, draft_with("Invoice for Bob"), files, context);
  // The taken-up draft must not keep the shared id, or removing its copies by Message-ID would
  // take the template as well.
  EXPECT_NE(stored_id(invoice.id), "template-1@example.org");
  EXPECT_EQ(db::draft_replaces(conn, invoice.id),
            (nlohmann::json{{"srcPath", "Drafts"}, {"uid", invoice_copy.uid.value()}, {"uidValidity", validity}}));
  rt.block_on(drafts::upload(handle, session, invoice.id));
  auto ids = ids_in_drafts();
  std::sort(ids.begin(), ids.end());
  // The invoice copy is replaced by its UID; the template keeps its shared id and stays.
  EXPECT_EQ(ids, (std::vector<std::string>{stored_id(invoice.id), "template-1@example.org"}));
  EXPECT_NE(server->doveadm("fetch -u " + user + " hdr.subject mailbox Drafts ALL").find("Template"), std::string::npos);
  // Sent or discarded: its own copies go, the template stays here and there.
  const std::string own_id = stored_id(invoice.id);
  // Deleting the draft queues a removal by its own id only, and the local template record keeps
  // its place.
  ASSERT_TRUE(db::delete_draft(conn, invoice.id));
  EXPECT_TRUE(db::placement(conn, template_message));
  std::optional<db::Op> removal = last_op();
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->kind, "draft-delete");
  EXPECT_EQ(removal->payload["messageIdHeader"], own_id);

  // The template taken up, then Drafts renumbered before its first copy
  // landed: its UID is now another message's, which stays.
  const LocalDraft second = drafts::edit_server_draft(handle, template_message, draft_with("Template"), files, context);
  // Emptying the folder's local messages and raising its UIDVALIDITY by one stands for a
  // renumbering on the server; the new message reuses the template's old UID.
  db::delete_folder_messages(conn, folder);
  conn.cached("UPDATE folders SET uid_validity = ?2 WHERE id = ?1").bind_all(folder, validity + 1).run();
  Msg other;
  other.uid = template_copy.uid;
  other.subject = "Other";
  const std::int64_t other_message = add_message(account, folder, other);
  ASSERT_TRUE(db::delete_draft(conn, second.id));
  EXPECT_TRUE(db::placement(conn, other_message));
  removal = last_op();
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->kind, "expunge");
  // The queued expunge carries the UIDVALIDITY recorded at taking-up rather than the folder's
  // current one, and the other message keeps its local place.
  EXPECT_EQ(removal->payload["uidValidity"], validity);
}

// Every picture the HTML shows comes back inline under its content id, name
// and type, wherever the HTML draws it and whatever its disposition; only a
// picture no message can carry inline comes back as a file.
TEST_F(DraftsTest, PicturesComeBackInlineUnderTheirOwnNames) {
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // Builds a multipart/related message from the HTML part and one base64 picture part whose
  // headers vary by case.
  const auto message = [&](const std::string& html, const std::string& picture_headers) {
    return "To: dee@example.org\r\nSubject: Map\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           html + "\r\n--r\r\n" + picture_headers + "Content-Transfer-Encoding: base64\r\n\r\n" + png + "\r\n--r--\r\n";
  };
  const std::string shown = "<p>Meet here:</p><p><img src=\"cid:map@x\" alt=\"map\"></p>";
  struct Case {
    std::string what;
    drafts::BodyOrigin origin;
    std::string raw;
    std::vector<std::string> inline_pictures;  // cid, name and the data URL up to its data
    std::vector<std::string> files;            // names of the files kept
  };
  using enum drafts::BodyOrigin;
  // Two spaces in an expected entry mean the picture has no name. The JPEG case also shows the
  // type renamed, and the WebP case is the only one kept as a file.
  const std::vector<Case> cases = {
      {"inline with its name", elsewhere,
       message(shown, "Content-Type: image/png; name=\"map.png\"\r\nContent-ID: <map@x>\r\n"
                      "Content-Disposition: inline; filename=\"map.png\"\r\n"),
       {"map@x map.png data:image/png;base64,"}, {}},
      {"no disposition", elsewhere,
       message(shown, "Content-Type: image/png; name=\"map.png\"\r\nContent-ID: <map@x>\r\n"),
       {"map@x map.png data:image/png;base64,"}, {}},
      {"image/jpg is sent as image/jpeg", elsewhere,
       message(shown, "Content-Type: image/jpg\r\nContent-ID: <map@x>\r\n"), {"map@x  data:image/jpeg;base64,"}, {}},
      {"a held message in another form, its signature picture in the text", sent_here,
       message("<div>Tea at four?</div><div><img src=\"cid:map@x\" width=\"96\"> Bo</div>",
               "Content-Type: image/png\r\nContent-ID: <map@x>\r\nContent-Disposition: inline\r\n"),
       {"map@x  data:image/png;base64,"}, {}},
      {"a type no message carries inline", elsewhere,
       message(shown, "Content-Type: image/webp; name=\"map.webp\"\r\nContent-ID: <map@x>\r\n"), {}, {"map.webp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> kept;
    // Each case writes into its own directory, and kept receives the paths of the files written.
    const nlohmann::json content = nlohmann::json::parse(drafts::draft_content(
        parse::parse_header(c.raw), "", c.raw, c.origin, dir.path() / "pictures" / c.what, kept));
    std::vector<std::string> pictures;
    for (const auto& image : content["inlineImages"]) {
      const std::string data = image["dataUrl"];
      // Only the data URL's prefix up to the comma is compared, so the encoded bytes themselves
      // are not checked.
      pictures.push_back(image["cid"].get<std::string>() + " " + image.value("name", "") + " " +
                         data.substr(0, data.find(',') + 1));
    }
    EXPECT_EQ(pictures, c.inline_pictures);
    std::vector<std::string> names;
    for (const auto& path : kept) names.push_back(std::filesystem::path(path).filename().string());
    EXPECT_EQ(names, c.files);
    EXPECT_EQ(content["attachments"].size(), c.files.size());
  }
}

// The HTML this program sent comes back apart: the text, the signature it
// added below and the reply quote below both. What the editor can write
// itself stays in the text.
TEST(SentHtml, SignatureAndQuoteGoBackToTheirPlaces) {
  const std::string sig = "<table><tbody><tr><td><img src=\"cid:signature-image\" width=\"96\"></td>"
                          "<td><p>Bo</p></td></tr></tbody></table>";
  const std::string quote = "<p>On 14 Dec, Ann wrote:</p><blockquote style=\"margin:0 0 0 8px\"><p>Hi</p></blockquote>";
  struct Case {
    std::string html, text, signature, quote;
  };
  // In these cases the text is what comes before a <br>; a bare <div> after it holds the
  // signature, and a paragraph with a styled blockquote after a <br> holds the quote; a newline
  // after the quote is dropped.
  const std::vector<Case> cases = {
      {"<p>Text</p>", "<p>Text</p>", "", ""},
      {"<p>Text</p><br><div>" + sig + "</div>", "<p>Text</p>", sig, ""},
      {"<p>Text</p><br>" + quote + "\n", "<p>Text</p>", "", quote},
      {"<p>Text</p><br><div>" + sig + "</div><br>" + quote, "<p>Text</p>", sig, quote},
      {"<br><div><p>Bo</p></div>", "", "<p>Bo</p>", ""},
      // A quote the editor wrote, and a division with attributes, are text.
      {"<p>a</p><br><p>b</p><blockquote><p>c</p></blockquote>", "<p>a</p><br><p>b</p><blockquote><p>c</p></blockquote>",
       "", ""},
      {"<p>a</p><br><div style=\"color:red\">x</div>", "<p>a</p><br><div style=\"color:red\">x</div>", "", ""},
  };
  for (const Case& c : cases) {
    const drafts::SentHtml split = drafts::split_sent_html(c.html);
    EXPECT_EQ(split.text, c.text) << c.html;
    EXPECT_EQ(split.signature, c.signature) << c.html;
    EXPECT_EQ(split.quote, c.quote) << c.html;
  }
}

TEST(Signatures, SaveChecksNameLayoutAndPicture) {
  testing_support::TempDir dir;
  // Uses a store of its own rather than the fixture's.
  auto handle = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey));
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  struct Case {
    Signature input;
    std::string error;
    std::string layout;
  };
  std::string big = "data:image/png;base64," + std::string(399'976, 'A');  // 399,998 bytes
  // 22 bytes of prefix plus 399,980 gives 400,002 bytes, which is refused, so the size limit lies
  // between the two sizes.
  std::string too_big = "data:image/png;base64," + std::string(399'980, 'A');
  // A layout other than text needs a picture and must be spelled exactly: left without a picture
  // and Left with one both fall back to text. The name is kept with its spaces; only a blank name
  // is refused.
  for (const auto& c : std::vector<Case>{
           {{0, "   ", "<p>x</p>", "text", ""}, "Give the signature a name.", ""},
           {{0, " Work ", "<p>x</p>", "left", ""}, "", "text"},
           {{0, "Work", "<p>x</p>", "Left", png}, "", "text"},
           {{0, "Work", "<p>x</p>", "above", png}, "", "above"},
           {{0, "Work", "<p>x</p>", "text", png}, "", "text"},
           {{0, "Work", "<p>x</p>", "left", "data:image/webp;base64,UklGRg=="}, "The picture must be a PNG, JPEG or GIF image.", ""},
           {{0, "Work", "<p>x</p>", "left", big}, "", "left"},
           {{0, "Work", "<p>x</p>", "left", too_big}, "The picture is too large. Choose a smaller one.", ""},
       }) {
    if (!c.error.empty()) {
      EXPECT_EQ(failure_of([&] { drafts::save_signature(handle, c.input); }), c.error);
      continue;
    }
    auto id = drafts::save_signature(handle, c.input);
    auto stored = db::list_signatures(*db::lock(*handle));
    auto it = std::find_if(stored.begin(), stored.end(), [&](const Signature& s) { return s.id == id; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->layout, c.layout);
    EXPECT_EQ(it->name, c.input.name);
    EXPECT_EQ(it->image, c.input.image);
  }
  // Script elements are stripped from the stored HTML, and the plain column holds the text alone.
  auto id = drafts::save_signature(handle, {0, "Clean", "<p>Hi<script>alert(1)</script></p>", "text", ""});
  auto s = db::lock(*handle)->prepare("SELECT html, plain FROM signatures WHERE id = ?1");
  s.bind(1, id);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0).find("script"), std::string::npos);
  EXPECT_EQ(s.text(1), "Hi");
}

}  // namespace
