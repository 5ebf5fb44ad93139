// Step 3: writing. A signature with a picture made in Settings, a reply
// sent, taken back with Undo and sent again (one message reaches the SMTP
// server, its copy Dovecot's Sent folder), and a new message typed and left
// (saved by autosave, uploaded to the server's Drafts).

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "support/day_page.hpp"
#include "day_steps.hpp"
#include "parse/parse.hpp"

using day_page::click_button;
using day_page::js;
using day_page::wait;
using testing_support::DayServers;

namespace {

constexpr const char* kSignatureText = "Sam Reader, events team";
constexpr const char* kReplyText = "Clause 4 is fine, go ahead and sign.";
constexpr const char* kDraftSubject = "Catering numbers for the offsite";
constexpr const char* kDraftText = "We are 24 people, two vegetarian.";

// Makes a signature named Work with its picture left of the text and chooses it for replies. It
// has to run before reply_undo_send, because check_sent_reply looks for this signature's text and
// picture in the reply.
void make_signature_with_picture(Day& day) {
  auto& app = *day.app;
  click_button(app, "Settings");
  day_page::click_named(app, "nav[aria-label=\"Settings sections\"] button", "Signatures");
  click_button(app, "New signature");
  day_page::type_into(app, day_page::labelled(app, "[role=\"dialog\"]", "Name"), "Work", true);
  day_page::type_into(app, "[role=\"dialog\"] [role=\"textbox\"][aria-label=\"Signature\"]", kSignatureText);
  click_button(app, "Left of the text");
  // The picture is put into this file field by script instead of through a chooser, so the field
  // must exist first.
  wait(app, "document.querySelector('[role=\"dialog\"] input[type=\"file\"]') !== null", "the picture's file field");
  // The file chooser is the desktop's: the picture goes into the page's file
  // field as a person's choice would (a small drawn PNG).
  day_page::eval(app, R"JS(
    const canvas = document.createElement('canvas');
    canvas.width = 48; canvas.height = 48;
    const g = canvas.getContext('2d');
    g.fillStyle = '#1d6fb8'; g.fillRect(0, 0, 48, 48);
    g.fillStyle = '#ffffff'; g.fillRect(12, 12, 24, 24);
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
    const input = document.querySelector('[role="dialog"] input[type="file"]');
    const files = new DataTransfer();
    files.items.add(new File([blob], 'logo.png', { type: 'image/png' }));
    input.files = files.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return true;)JS");
  // The img in the preview shows that the change event was handled. Only then is the reply option
  // picked.
  wait(app, "document.querySelector('[data-testid=\"signature-preview\"] img') !== null", "the signature's picture");
  // Clears any earlier data-day-target marker, then marks only the checkbox under the "Replies and
  // forwards" label, so that app.click can reach that one element through a CSS selector. If no
  // label has that name, find returns undefined and the script throws.
  day_page::eval(app, "document.querySelectorAll('[data-day-target]').forEach((e) => e.removeAttribute('data-day-target'));"
                     "[...document.querySelectorAll('[role=\"dialog\"] label')].find((l) => qmName(l) === "
                     "'Replies and forwards').querySelector('input').setAttribute('data-day-target', '');");
  app.click("[data-day-target]");
  wait(app, "[...document.querySelectorAll('[role=\"dialog\"] label')].find((l) => qmName(l) === "
            "'Replies and forwards')?.querySelector('input')?.checked === true",
       "the signature chosen for replies");
  // Settings are closed only once the dialog shows Saved, because the reply that comes next
  // expects this signature to be there.
  wait(app, "qmShown('[role=\"dialog\"] [role=\"status\"]', 'Saved').length > 0", "the signature saved");
  click_button(app, "Close settings");
  wait(app, "document.querySelector('[role=\"dialog\"][aria-label=\"Settings\"]') === null", "the settings closed");
}

// The one message the SMTP server received, checked part by part.
void check_sent_reply(Day& day, const testing_support::Captured& sent) {
  const auto& mail = day.servers.mail;
  // The only recipient is the original sender, and the SMTP session used TLS.
  EXPECT_EQ(sent.recipients, std::vector<std::string>{mail.reply_from});
  EXPECT_TRUE(sent.tls);
  // The subject gets the "Re: " prefix. In-Reply-To and References must each equal the original's
  // Message-ID exactly.
  const parse::Header h = parse::parse_header(sent.data);
  EXPECT_EQ(h.subject, "Re: " + mail.reply_subject);
  EXPECT_EQ(h.in_reply_to, mail.reply_id);
  EXPECT_EQ(h.references, mail.reply_id);
  EXPECT_EQ(h.from_address, testing_support::Dovecot::user);
  ASSERT_TRUE(h.message_id);

  // multipart/alternative (text and HTML); the HTML travels with its
  // signature picture in multipart/related, named by Content-ID.
  std::unique_ptr<GMimeStream, decltype(&g_object_unref)> stream(
      g_mime_stream_mem_new_with_buffer(sent.data.data(), sent.data.size()), &g_object_unref);
  // Each GObject is held in a unique_ptr with g_object_unref, so its reference is dropped on every
  // return, including an early return from a failed ASSERT.
  std::unique_ptr<GMimeParser, decltype(&g_object_unref)> parser(g_mime_parser_new_with_stream(stream.get()),
                                                                  &g_object_unref);
  std::unique_ptr<GMimeMessage, decltype(&g_object_unref)> message(g_mime_parser_construct_message(parser.get(), nullptr),
                                                                   &g_object_unref);
  // construct_message gives null when the captured data does not parse as a message.
  ASSERT_TRUE(message);
  std::vector<std::string> types;
  std::string html;
  std::string picture_id;
  // g_mime_content_type_get_mime_type returns a newly allocated "type/subtype" string. It is
  // copied into a std::string and then freed.
  auto type_of = [](GMimeObject* part) {
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part));
    std::string out = type;
    g_free(type);
    return out;
  };
  // The top part is pushed by hand, so types.front() is always the outermost type. The iterator
  // then walks the parts nested below it.
  GMimeObject* top = g_mime_message_get_mime_part(message.get());
  types.push_back(type_of(top));
  GMimePartIter* iter = g_mime_part_iter_new(top);
  do {
    GMimeObject* part = g_mime_part_iter_get_current(iter);
    // A null current part ends the walk, which covers a top part with nothing below it.
    if (!part) break;
    const std::string type = type_of(part);
    types.push_back(type);
    // If several text/html parts appeared, the last one would win; the checks expect a single one.
    if (type == "text/html" && GMIME_IS_TEXT_PART(part)) {
      char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      html = text;
      g_free(text);
    }
    // rfind(prefix, 0) == 0 is a starts-with test. The image's Content-ID is kept so that the
    // HTML's cid: reference can be matched against it.
    if (type.rfind("image/", 0) == 0 && GMIME_IS_PART(part) && g_mime_part_get_content_id(GMIME_PART(part)))
      picture_id = g_mime_part_get_content_id(GMIME_PART(part));
  } while (g_mime_part_iter_next(iter));
  g_mime_part_iter_free(iter);

  // The checks test which parts are present and how many images there are, not their order, except
  // for the outermost type.
  EXPECT_EQ(types.front(), "multipart/alternative") << testing::PrintToString(types);
  EXPECT_NE(std::find(types.begin(), types.end(), "text/plain"), types.end()) << testing::PrintToString(types);
  EXPECT_NE(std::find(types.begin(), types.end(), "multipart/related"), types.end()) << testing::PrintToString(types);
  // Exactly one image part is allowed, which is the signature's picture.
  EXPECT_EQ(std::count_if(types.begin(), types.end(), [](const std::string& t) { return t.rfind("image/", 0) == 0; }), 1)
      << testing::PrintToString(types);
  EXPECT_FALSE(picture_id.empty());
  EXPECT_NE(html.find("cid:" + picture_id), std::string::npos) << html;
  EXPECT_NE(html.find(kReplyText), std::string::npos) << html;
  EXPECT_NE(html.find(kSignatureText), std::string::npos) << html;
  // No data: address goes out: the picture is a part of its own.
  EXPECT_EQ(html.find("data:"), std::string::npos);
}

// Sends a quick reply, takes it back with Undo, and sends it again from the composer. The checks
// show that the first send never reached the server and that only the second did.
void reply_undo_send(Day& day) {
  auto& app = *day.app;
  auto& servers = day.servers;
  const auto& mail = servers.mail;

  day_page::open_message(app, mail.reply_subject);
  click_button(app, "Reply");
  wait(app, "document.activeElement?.id === 'quick-reply'", "the quick reply focused");
  day_page::type_into(app, "#quick-reply", kReplyText);
  // The first Send is the one inside the message article, where the quick reply sits. After Undo,
  // Send is pressed in the New message section instead.
  day_page::click_named(app, "article[aria-label=\"Message\"] button", "Send");
  wait(app, "qmShown('[role=\"status\"] button', 'Undo').length > 0", "the sending notice with Undo");
  click_button(app, "Undo");
  // Taken back: the reply is open in the composer, nothing has gone out.
  wait(app, "document.querySelector('section[aria-label=\"New message\"]') !== null", "the reply back in the composer");
  // Right after Undo, nothing may have been captured by SMTP, and the reply's text must be back in
  // the composer.
  EXPECT_TRUE(servers.smtp.messages().empty());
  EXPECT_TRUE(day_page::eval(app, "return qmShown('section[aria-label=\"New message\"] [role=\"textbox\"]')[0]"
                                  ".textContent.includes(" + js(kReplyText) + ");")
                  .get<bool>());
  app.screenshot("03a-reply-taken-back");

  day_page::click_named(app, "section[aria-label=\"New message\"] button", "Send");
  // eventually polls until the condition holds. If the reply never arrives, ASSERT ends the test.
  ASSERT_TRUE(DayServers::eventually([&] { return !servers.smtp.messages().empty(); }))
      << "the reply never reached the SMTP server";
  // The sent message's Message-ID is what the doveadm search below uses to find the same message
  // in Sent.
  const std::string id = parse::parse_header(servers.smtp.messages().front().data).message_id.value_or("");
  ASSERT_TRUE(DayServers::eventually([&] { return servers.count_on_server("Sent", "Re: " + mail.reply_subject) == 1; }))
      << "no copy in Sent";
  // Exactly one message went out, and the copy in Sent is that message.
  const auto sent = servers.smtp.messages();
  // The captured list is read again only after the Sent copy exists. A size of 1 at that point
  // shows the send that was taken back never went out later.
  ASSERT_EQ(sent.size(), 1u);
  check_sent_reply(day, sent.front());
  // A non-empty doveadm search result means Sent holds a message with the same Message-ID as the
  // one SMTP received.
  EXPECT_EQ(servers.imap.doveadm(std::string("search -u ") + testing_support::Dovecot::user +
                                 " mailbox Sent header Message-ID '" + id + "'")
                .empty(),
            false);
}

void draft_left(Day& day) {
  auto& app = *day.app;
  auto& servers = day.servers;
  click_button(app, "New mail");
  wait(app, "document.querySelector('section[aria-label=\"New message\"]') !== null", "the composer");
  const std::string composer = "section[aria-label=\"New message\"]";
  // Only part of the address is typed, so that the suggestion list is still shown and its first
  // option can be clicked.
  day_page::type_into(app, day_page::labelled(app, composer, "To"), "priya.raman@kestrel");
  // The address book knows her from the mail: take its suggestion (it offers
  // nothing once the whole address is typed).
  app.click("[aria-label=\"To suggestions\"] [role=\"option\"]");
  // The suggestion list closing is the sign that the suggestion was taken.
  wait(app, "document.querySelector('[aria-label=\"To suggestions\"]') === null", "the suggestion taken");
  day_page::type_into(app, day_page::labelled(app, composer, "Subject"), kDraftSubject);
  day_page::type_into(app, composer + " [role=\"textbox\"][aria-label=\"Message\"]", kDraftText);
  // Autosave, without any action of the writer.
  wait(app, "qmShown('section[aria-label=\"New message\"] [role=\"status\"]', 'Draft saved').length > 0",
       "the draft saved by autosave");
  app.screenshot("03b-draft-saved");
  // Left for another message: the draft stays, locally and on the server.
  day_page::open_message(app, servers.mail.attachment_subject);
  // Each draft record is dumped whole and searched for the subject, so a match anywhere in the
  // record counts.
  const auto drafts = day_page::eval(app, "return await window.__QUILLMERE__.invoke('list_drafts', {});");
  bool found = false;
  for (const auto& d : drafts) found = found || d.dump().find(kDraftSubject) != std::string::npos;
  EXPECT_TRUE(found) << drafts.dump();
  // Exactly one copy is required, so a draft uploaded twice would fail this check.
  ASSERT_TRUE(DayServers::eventually([&] { return servers.count_on_server("Drafts", kDraftSubject) == 1; }))
      << "the draft never reached the server's Drafts";
  const auto flags = servers.flags_on_server("Drafts", kDraftSubject);
  ASSERT_EQ(flags.size(), 1u);
  // The server copy must carry the IMAP \Draft flag.
  EXPECT_NE(flags[0].find("\\Draft"), std::string::npos) << flags[0];
}

}  // namespace

// The order matters: the signature exists before the reply is sent. clear_search then leaves the
// list unfiltered before step 3 is ended under the name reply-and-draft.
void reply_and_draft(Day& day) {
  make_signature_with_picture(day);
  reply_undo_send(day);
  draft_left(day);
  day_page::clear_search(*day.app);
  end_step(day, 3, "reply-and-draft");
}
