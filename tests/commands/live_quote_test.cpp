#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/background.hpp"
#include "parse/header.hpp"
#include "parse/mime.hpp"
#include "support/fake_smtp.hpp"
#include "support/live_page.hpp"

// The quote of a reply in the plain-text part of what is sent, in the real
// engine over the real command handler, a throwaway Dovecot and the capturing
// SMTP server: replies to an HTML message that itself quotes and to a plain
// message, and a forward, sent from the page as a person does. The plain part
// is read from what the server received, by GMime.

namespace {

using nlohmann::json;
using testing_support::Dovecot;
using testing_support::FakeSmtp;
using testing_support::kComposerHelpers;
using testing_support::kPageHelpers;

// The first text/plain leaf under `object`.
GMimePart* plain_leaf(GMimeObject* object) {
  if (GMIME_IS_MULTIPART(object)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i)
      if (GMimePart* found = plain_leaf(g_mime_multipart_get_part(GMIME_MULTIPART(object), i))) return found;
    return nullptr;
  }
  if (!GMIME_IS_PART(object)) return nullptr;
  return parse::mime::mime_type(object) == "text/plain" ? GMIME_PART(object) : nullptr;
}

// The lines of the message's plain-text part, and its subject.
struct PlainPart {
  std::string subject;
  std::vector<std::string> lines;
};
PlainPart plain_part(const std::string& raw) {
  PlainPart out;
  out.subject = parse::parse_header(raw).subject;
  auto message = parse::mime::parse_message(raw);
  GMimePart* leaf = message ? plain_leaf(g_mime_message_get_mime_part(message.get())) : nullptr;
  if (!leaf) return out;
  const std::string text = parse::mime::part_text(leaf);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.lines.push_back(line);
    start = end + 1;
  }
  while (!out.lines.empty() && out.lines.back().empty()) out.lines.pop_back();
  return out;
}

// The lines after the one that says who wrote the quote; all of them when
// none does.
std::vector<std::string> after_wrote(const PlainPart& part, const std::string& who) {
  for (std::size_t i = 0; i < part.lines.size(); ++i)
    if (part.lines[i].starts_with("On ") && part.lines[i].ends_with(", " + who + " wrote:"))
      return {part.lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, part.lines.end()};
  return part.lines;
}

class QuoteLive : public testing_support::LivePage {
 protected:
  void SetUp() override {
    LivePage::SetUp();
    app::start_outbox_worker(state, runtime.context().get_executor(), events.get());
  }

  FakeSmtp smtp{testing_support::FakeSmtpOptions{.offer_starttls = false}};
};

TEST_F(QuoteLive, RepliesQuoteEveryLineInTheirPlainTextAndAForwardKeepsItsSeparator) {
  server->deliver(Dovecot::user, "INBOX",
                  "From: Ann Lee <ann@example.org>\nTo: test@example.com\nSubject: Offsite dates\n"
                  "Date: Mon, 14 Dec 2026 09:00:00 +0000\nMessage-ID: <offsite@example.org>\n"
                  "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
                  "<p>Shall we meet on Friday?<br>Room 4 is free.</p>"
                  "<blockquote><p>Can you make the offsite?</p><blockquote><p>First draft of the plan</p></blockquote>"
                  "</blockquote><p>Ann</p>\n");
  server->deliver(Dovecot::user, "INBOX",
                  "From: Bob <bob@example.org>\nTo: test@example.com\nSubject: Lunch\n"
                  "Date: Mon, 14 Dec 2026 10:00:00 +0000\nMessage-ID: <lunch@example.org>\n\n"
                  "Are you free for lunch?\n\n> Earlier: pizza?\nBob\n");
  const json refused = run(kPageHelpers + kComposerHelpers + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account(smtp.port()) + R"JS( });
    const send = async (form) => {
      (await until(() => [...form.querySelectorAll("button")].find((b) => b.textContent.trim() === "Send"), "Send")).click();
      await until(() => !document.querySelector('section[aria-label="New message"]') || form.querySelector("[role=alert]"),
                  "the message sent");
      return form.querySelector("[role=alert]")?.textContent ?? null;
    };
    const refused = [];
    for (const subject of ["Offsite dates", "Lunch"]) {
      await openRow(subject);
      (await until(() => document.querySelector('[aria-label="Message actions"] button[aria-label="More actions"]'), "More actions")).click();
      (await until(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Reply all")),
                   "Reply all in the menu")).click();
      refused.push(await send(await composer()));
    }
    await openRow("Offsite dates");
    (await until(() => document.querySelector('[aria-label="Message actions"] button[aria-label="Forward"]'), "Forward")).click();
    const form = await composer();
    set(composerField("To"), "carol@example.org");
    refused.push(await send(form));
    return refused;
  )JS");
  ASSERT_EQ(refused, json::array({nullptr, nullptr, nullptr}));

  std::vector<testing_support::Captured> sent;
  for (int i = 0; i < 1800 && sent.size() < 3; ++i) {
    sent = smtp.messages();
    if (sent.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(sent.size(), 3u) << "not every message reached the SMTP server";
  std::map<std::string, PlainPart> by_subject;
  for (const auto& message : sent) {
    PlainPart part = plain_part(message.data);
    by_subject[part.subject] = part;
  }

  // Each line of the original, quotes within it one mark deeper; an empty
  // line of the quote is its mark alone.
  EXPECT_EQ(after_wrote(by_subject["Re: Offsite dates"], "Ann Lee"),
            (std::vector<std::string>{"> Shall we meet on Friday?", "> Room 4 is free.", "> > Can you make the offsite?",
                                      "> > > First draft of the plan", "> Ann"}));
  EXPECT_EQ(after_wrote(by_subject["Re: Lunch"], "Bob"),
            (std::vector<std::string>{"> Are you free for lunch?", ">", "> > Earlier: pizza?", "> Bob"}));

  // A forward is not a quote: its separator block and the text, unmarked.
  const std::vector<std::string>& forward = by_subject["Fw: Offsite dates"].lines;
  ASSERT_FALSE(forward.empty());
  EXPECT_NE(std::find(forward.begin(), forward.end(), "---------- Forwarded message ----------"), forward.end());
  EXPECT_NE(std::find(forward.begin(), forward.end(), "From: Ann Lee <ann@example.org>"), forward.end());
  EXPECT_NE(std::find(forward.begin(), forward.end(), "First draft of the plan"), forward.end());
  for (const std::string& line : forward) EXPECT_FALSE(line.starts_with(">")) << line;
}

}  // namespace
