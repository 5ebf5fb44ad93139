#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "drafts/save.hpp"
#include "drafts/signature.hpp"
#include "drafts/upload.hpp"
#include "imap/connect.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "platform/runtime.hpp"
#include "support/dovecot.hpp"
#include "support/failure_of.hpp"
#include "support/store_fixture.hpp"
#include "sync/server_ops.hpp"

namespace {

using testing_support::Dovecot;
using testing_support::failure_of;

class DraftsTest : public store_test::StoreTest {
 protected:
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
  std::string stored_id(std::int64_t draft) { return *db::draft(*db::lock(*handle), draft)->message_id; }

  db::Handle handle;
  drafts::SaveContext context;
  std::int64_t clock = 5000;
  std::vector<std::pair<std::int64_t, std::int64_t>> wakes;
  std::int64_t account = add_account("ann@mail.example.com");
};

TEST_F(DraftsTest, MessageIdsAreMadeOnceAndNeverEmptyOrShared) {
  auto first = save(std::nullopt, "{}");
  EXPECT_TRUE(std::regex_match(stored_id(first), std::regex("[0-9a-f]{32}@mail\\.example\\.com")));
  auto kept = stored_id(first);
  clock += 1;
  EXPECT_EQ(save(first, "{\"subject\":\"x\"}"), first);
  EXPECT_EQ(stored_id(first), kept);

  EXPECT_EQ(stored_id(save(std::nullopt, "{}", "<given@example.org>")), "given@example.org");
  for (const char* unusable : {"<>", "  ", "<a b@x>", "no-at-sign", "given@example.org", "<x@example.>", "<a@b@example.org>"}) {
    auto id = stored_id(save(std::nullopt, "{}", std::string(unusable)));
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}@mail\\.example\\.com"))) << unusable << " gave " << id;
  }
  EXPECT_EQ(wakes.back(), (std::pair<std::int64_t, std::int64_t>{account, 6}));

  // A domain written with its trailing dot gives ids without it.
  std::int64_t first_account = account;
  account = add_account("bob@example.org.");
  EXPECT_TRUE(std::regex_match(stored_id(save(std::nullopt, "{}")), std::regex("[0-9a-f]{32}@example\\.org")));
  account = first_account;

  // Two saves leave one waiting upload, due five seconds after the last.
  auto s = conn.prepare("SELECT count(*), max(not_before) FROM pending_ops WHERE kind = 'draft-upload' AND payload = ?1");
  s.bind(1, "{\"draftId\":" + std::to_string(first) + "}");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.int64(0), 1);
  EXPECT_EQ(s.int64(1), 5006);

  context.random = [](std::span<unsigned char>) { throw Error("No random numbers available: test"); };
  EXPECT_EQ(failure_of([&] { save(std::nullopt, "{}"); }), "No random numbers available: test");
}

TEST_F(DraftsTest, BuildTakesWhatCanBeUploaded) {
  auto draft = save(std::nullopt, "{}");
  EXPECT_FALSE(drafts::build(handle, draft));  // no Drafts folder yet
  add_folder(account, "Drafts", "drafts");
  EXPECT_FALSE(drafts::build(handle, 999));

  std::string kept = dir.file("kept.txt"), gone = dir.file("gone.txt"), unpicked = dir.file("unpicked.txt");
  std::ofstream(kept) << "kept";
  std::ofstream(unpicked) << "never picked";
  db::remember_picked(conn, kept);
  db::remember_picked(conn, gone);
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
  EXPECT_NE(body.text.find("Quoted"), std::string::npos);
  ASSERT_EQ(body.attachments.size(), 1u);
  EXPECT_EQ(body.attachments[0].name, "kept.txt");

  save(draft, "{\"html\":\"<p>Only</p>\",\"quote\":\"\"}");
  upload = drafts::build(handle, draft);
  EXPECT_EQ(upload->raw.find("<br>"), std::string::npos);
  save(draft, "not json");
  EXPECT_FALSE(failure_of([&] { drafts::build(handle, draft); }).empty());
}

class DraftsServerTest : public DraftsTest {
 protected:
  static void SetUpTestSuite() { server = new Dovecot(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  imap::Session connect() {
    imap::ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    return rt.block_on(imap::connect_with(ServerSettings{"localhost", server->imaps_port(), Security::tls, user},
                                          Secret::password(Dovecot::password), options));
  }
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
    server->deliver(user, "Drafts", "Message-ID: " + message_id + "\r\nSubject: other\r\n\r\nx\r\n");
  }

  platform::Runtime rt{1};
  std::string user = Dovecot::user;
  static inline Dovecot* server = nullptr;
};

TEST_F(DraftsServerTest, UploadReplacesTheOlderCopyOnly) {
  clear_drafts();
  add_folder(account, "Drafts", "drafts");
  auto draft = save(std::nullopt, "{\"subject\":\"one\"}", "abc@x.example");
  put("<xabc@x.example>");    // holds the id as a substring
  put("<abc@x.example.org>");
  auto session = connect();
  rt.block_on(drafts::upload(handle, session, draft));
  save(draft, "{\"subject\":\"two\"}");
  rt.block_on(drafts::upload(handle, session, draft));
  auto ids = ids_in_drafts();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"abc@x.example", "abc@x.example.org", "xabc@x.example"}));
  auto subjects = server->doveadm("fetch -u " + user + " hdr.subject mailbox Drafts HEADER Message-ID abc@x.example");
  EXPECT_NE(subjects.find("two"), std::string::npos);
  EXPECT_EQ(subjects.find("one"), std::string::npos);

  // Removing every copy leaves the other messages; an empty id is refused
  // and removes nothing.
  EXPECT_FALSE(failure_of([&] { rt.block_on(sync::remove_draft_copies(session, "Drafts", "", false)); }).empty());
  EXPECT_FALSE(failure_of([&] { rt.block_on(sync::remove_draft_copies(session, "Drafts", "<>", false)); }).empty());
  rt.block_on(sync::remove_draft_copies(session, "Drafts", "\"\"", false));
  EXPECT_EQ(ids_in_drafts().size(), 3u);
  rt.block_on(sync::remove_draft_copies(session, "Drafts", "<abc@x.example>", false));
  ids = ids_in_drafts();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"abc@x.example.org", "xabc@x.example"}));
  EXPECT_FALSE(
      failure_of([&] { rt.block_on(sync::remove_draft_copies(session, "NoSuchFolder", "abc@x.example", false)); })
          .empty());
}

TEST(Signatures, SaveChecksNameLayoutAndPicture) {
  testing_support::TempDir dir;
  auto handle = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey));
  const std::string png = "data:image/png;base64,iVBORw0KGgo=";
  struct Case {
    Signature input;
    std::string error;
    std::string layout;
  };
  std::string big = "data:image/png;base64," + std::string(399'976, 'A');  // 399,998 bytes
  std::string too_big = "data:image/png;base64," + std::string(399'980, 'A');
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
  auto id = drafts::save_signature(handle, {0, "Clean", "<p>Hi<script>alert(1)</script></p>", "text", ""});
  auto s = db::lock(*handle)->prepare("SELECT html, plain FROM signatures WHERE id = ?1");
  s.bind(1, id);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0).find("script"), std::string::npos);
  EXPECT_EQ(s.text(1), "Hi");
}

}  // namespace
