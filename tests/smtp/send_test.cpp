/*
 * Tests the outgoing-mail path. First, decode_image must accept only strict base64 data URLs of
 * three image types. Second, send_message must build a message from an OutgoingDraft, queue it in
 * the outbox table and wake the outbox waker. The SendMessageTest fixture opens a store, points a
 * SendContext at the shared state and waker, and runs each send to completion on a one-thread
 * runtime. Tests read the queued row back through due_outgoing or raw SQL, and check that failures
 * leave the outbox empty and the waker unsignalled.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "platform/encoding.hpp"
#include "smtp/send.hpp"
#include "support/failure_of.hpp"
#include "support/addresses.hpp"
#include "support/store_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::address_of_length;
using testing_support::failure_of;

// Each accepted URL is compared with the exact bytes it must decode to, and an empty payload
// yields an empty string rather than a failure. The rejected list covers missing padding, white
// space, the URL-safe alphabet, non-zero leftover bits, capitals, extra parameters, other image
// types, a missing "data:" prefix and a missing ";base64" marker.
TEST(DecodeImage, OnlyStrictPngJpegGifDataUrls) {
  auto png = smtp::decode_image("data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(png.mime, "image/png");
  EXPECT_EQ(png.bytes, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(smtp::decode_image("data:image/jpeg;base64,/9j/").bytes, "\xff\xd8\xff");
  EXPECT_EQ(smtp::decode_image("data:image/gif;base64,R0lGODlh").bytes, "GIF89a");
  EXPECT_EQ(smtp::decode_image("data:image/gif;base64,").bytes, "");
  for (const char* bad : {"data:image/png;base64,iVBORw0KGgo",      // no padding
                          "data:image/png;base64,iVBORw0K\nGgo=",   // white space
                          "data:image/png;base64,iVBORw0KGg-_",     // URL-safe alphabet
                          "data:image/png;base64,iVBORw0KGgp=",     // stray bits in the last character
                          "data:image/png;base64,iVBORw0KGh==",     // stray bits before "=="
                          "data:Image/PNG;base64,iVBORw0KGgo=",     // capitals
                          "data:image/png;charset=x;base64,iVBORw0KGgo=",
                          "data:image/webp;base64,UklGRg==", "data:image/svg+xml;base64,PHN2Zz4=",
                          "image/png;base64,iVBORw0KGgo=", "data:image/png,iVBORw0KGgo="}) {
    // Every rejection shares one message; streaming the input into the assertion names which URL
    // failed.
    EXPECT_EQ(failure_of([&] { smtp::decode_image(bad); }), "The picture must be a PNG, JPEG or GIF image.") << bad;
  }
}

class SendMessageTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    // The database file lives in the fixture's temporary folder; state.db wraps the connection in
    // a shared handle that db::lock locks for each use.
    state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey));
    context.state = &state;
    context.outbox_waker = &waker;
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before any test reads it.
    std::ofstream(dir.file("report.pdf")) << "%PDF-1.4 tiny";
  }

  // block_on drives the coroutine to its end, so a thrown error surfaces here, where failure_of
  // can catch it.
  std::int64_t send(const OutgoingDraft& draft) { return rt.block_on(smtp::send_message(context, draft)); }

  // Baseline draft: one To recipient with a display name, one Bcc recipient, an HTML body naming
  // an inline image by content id, and a send time of 12345 that later queries are measured
  // against.
  OutgoingDraft draft() {
    OutgoingDraft d;
    d.account_id = account;
    d.to = "Bob <bob@example.org>";
    d.bcc = "hidden@example.net";
    d.subject = "Quarterly";
    d.html = "<p>See attached</p><img src=\"cid:sig1\">";
    d.send_at = 12345;
    return d;
  }

  // Waits at most 10 ms: a signal means the send woke the outbox worker, a timeout means it did
  // not.
  bool woken() { return rt.block_on(platform::sleep_or_wake(10ms, waker)) == platform::Woken::signal; }
  int outbox_rows() {
    auto s = conn.prepare("SELECT count(*) FROM outbox");
    s.step();
    return static_cast<int>(s.int64(0));
  }

  platform::Runtime rt{1};
  AppState state;
  platform::WakeSignal waker;
  smtp::SendContext context;
  // The base fixture is fully built before member initialisers run, so add_sending_account can use
  // it here.
  std::int64_t account = add_sending_account("ann@example.com");
};

TEST_F(SendMessageTest, QueuesTheBuiltMessageWithItsEnvelope) {
  std::string pdf = dir.file("report.pdf");
  // Marks the file as picked for attaching; the failure cases show that a path not remembered this
  // way is refused.
  db::remember_picked(*db::lock(*state.db), pdf);
  std::string forwarded_source =
      "From: x@example.org\r\nSubject: fw\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: text/csv; name=\"a.csv\"\r\n"
      "Content-Disposition: attachment; filename=\"a.csv\"\r\n\r\n1,2\r\n--b--\r\n";
  // Supplies the forwarded message's source by id; it has one text part and one CSV attachment.
  context.fetch_raw = [&](std::int64_t id) -> asio::awaitable<std::string> {
    EXPECT_EQ(id, 77);
    co_return forwarded_source;
  };
  auto d = draft();
  // The same path twice gives two attachments, so with the forwarded CSV and the inline image the
  // parsed body holds four: indices 0 and 1 are the PDF, index 2 the CSV.
  d.attachments = {pdf, pdf};
  // Index 0 selects the forwarded message's first attachment, the CSV; the text part is not
  // counted.
  d.forwarded = ForwardedFiles{77, {0}};
  d.inline_images = {InlineImage{"sig1", "data:image/png;base64,iVBORw0KGgo="}};
  auto id = send(d);
  EXPECT_TRUE(woken());

  // Rows are due once their send time is at or before the given time, so 12345 finds the row and
  // 12344 does not.
  auto due = db::due_outgoing(*db::lock(*state.db), 12345);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, id);
  EXPECT_EQ(due[0].mail_from, "ann@example.com");
  // The envelope lists the To address stripped to its bare form, followed by the Bcc address,
  // while to_list keeps the header text as written.
  EXPECT_EQ(due[0].recipients, (std::vector<std::string>{"bob@example.org", "hidden@example.net"}));
  EXPECT_EQ(due[0].to_list, "Bob <bob@example.org>");
  EXPECT_EQ(due[0].subject, "Quarterly");
  EXPECT_TRUE(db::due_outgoing(*db::lock(*state.db), 12344).empty());
  std::string raw(due[0].raw.begin(), due[0].raw.end());
  // The Bcc address goes only into the envelope, never into the message bytes.
  EXPECT_EQ(raw.find("hidden@"), std::string::npos);
  auto body = parse::parse_body(raw);
  ASSERT_EQ(body.attachments.size(), 4u);
  EXPECT_EQ(parse::attachment_part(raw, 0)->name, "report.pdf");
  EXPECT_EQ(parse::attachment_part(raw, 1)->bytes, "%PDF-1.4 tiny");
  EXPECT_EQ(parse::attachment_part(raw, 2)->name, "a.csv");
  EXPECT_EQ(parse::attachment_part(raw, 2)->bytes, "1,2");
}

// Every sent message has a Message-ID made as drafts' ids are; a draft being
// sent keeps its own, so replies point back to it and the Sent copy (these
// same bytes) threads with them.
TEST_F(SendMessageTest, SentMailHasAMessageIdAndADraftKeepsItsOwn) {
  // Returns the Message-ID of a queued row, or "(none)" so that a missing header fails the
  // comparisons below instead of throwing.
  auto message_id = [&](std::int64_t id) {
    auto s = conn.prepare("SELECT raw FROM outbox WHERE id = ?1");
    s.bind(1, id);
    EXPECT_TRUE(s.step());
    auto raw = s.blob(0);
    return parse::parse_header(std::string(raw.begin(), raw.end())).message_id.value_or("(none)");
  };
  auto first = message_id(send(draft()));
  auto second = message_id(send(draft()));
  for (const auto& id : {first, second}) {
    // The id is 32 lowercase hex characters, then "@" and the sending account's domain: 44
    // characters in all.
    ASSERT_EQ(id.size(), 32u + 12u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 32u) << id;
    EXPECT_EQ(id.substr(32), "@example.com");
  }
  EXPECT_NE(first, second);

  db::DraftSave save;
  save.account_id = account;
  save.content = "{}";
  save.message_id = "kept-id@example.com";
  // A saved draft carries its own Message-ID, and sending with its draft_id reuses that id.
  auto draft_id = db::save_draft(*db::lock(*state.db), save);
  auto d = draft();
  d.draft_id = draft_id;
  EXPECT_EQ(message_id(send(d)), "kept-id@example.com");
  // An id with no saved draft behind it falls back to a freshly made one.
  d.draft_id = draft_id + 100;  // gone since: a new id
  EXPECT_EQ(message_id(send(d)).size(), 44u);
}

TEST_F(SendMessageTest, FailuresQueueNothing) {
  std::string pdf = dir.file("report.pdf");
  std::string gone = dir.file("gone.txt");
  // Only the missing file is remembered as picked. Its case therefore fails with the read error,
  // while the PDF fails with the not-chosen error.
  db::remember_picked(*db::lock(*state.db), gone);
  struct Case {
    std::function<void(OutgoingDraft&)> change;
    std::string error;
  };
  // Each case changes one field of the baseline draft and names the exact message the send must
  // fail with.
  for (const auto& c : std::vector<Case>{
           {[&](OutgoingDraft& d) { d.attachments = {pdf}; },
            pdf + " was not chosen with \"Attach\". Remove it and attach it again."},
           {[&](OutgoingDraft& d) { d.attachments = {gone}; }, "Could not read gone.txt: No such file or directory"},
           {[&](OutgoingDraft& d) { d.forwarded = ForwardedFiles{5, {3}}; },
            "An attachment of the forwarded message could not be read."},
           {[&](OutgoingDraft& d) { d.inline_images = {InlineImage{"sig1", "data:image/webp;base64,UklGRg=="}}; },
            "The picture must be a PNG, JPEG or GIF image."},
           {[&](OutgoingDraft& d) { d.to = d.bcc = ""; }, "Add at least one recipient."},
           {[&](OutgoingDraft& d) { d.account_id = 999; }, "Query returned no rows"},
           // It could never leave: refused before anything is queued.
           {[&](OutgoingDraft& d) { d.account_id = add_account("receive-only@example.com"); },
            "This account has no outgoing (SMTP) server."},
           // Longer than an SMTP path takes (254 octets), as no server would.
           {[&](OutgoingDraft& d) { d.bcc = address_of_length(255); },
            "\"" + address_of_length(255) + "\" is not a valid email address."},
       }) {
    // Reset on each pass; this source has no parts, so the case asking for forwarded attachment 3
    // cannot find it.
    context.fetch_raw = [](std::int64_t) -> asio::awaitable<std::string> { co_return "Subject: x\r\n\r\nno parts\r\n"; };
    auto d = draft();
    c.change(d);
    EXPECT_EQ(failure_of([&] { send(d); }), c.error);
    // Reading and checking happen before anything is written, so a failing send queues no row and
    // signals no wake.
    EXPECT_EQ(outbox_rows(), 0);
    EXPECT_FALSE(woken());
  }
  // Forwarded with no index fetches nothing.
  context.fetch_raw = nullptr;
  auto d = draft();
  // An empty index list needs nothing fetched, so the null callback is never called and the send
  // succeeds.
  d.forwarded = ForwardedFiles{5, {}};
  send(d);
  EXPECT_EQ(outbox_rows(), 1);
}

}  // namespace
