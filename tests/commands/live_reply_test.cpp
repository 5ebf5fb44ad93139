#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/background.hpp"
#include "parse/parse.hpp"
#include "support/fake_smtp.hpp"
#include "support/live_page.hpp"

// Replying to all in the real engine, over the real command handler, a
// throwaway Dovecot and the capturing SMTP server: what the server receives.
// The newsletter's recipients hold addresses that contain the account's own,
// names with an unpaired parenthesis and a name with a comma; its body holds
// every hidden or tiny picture of the page's shared table
// (ui/tests/fixtures/reply-pictures.json), cleaned by the core on the way,
// read in a narrow and in a wide reading pane.
// Another message comes from a name holding a comma and an address.

namespace {

using nlohmann::json;
using testing_support::Dovecot;
using testing_support::FakeSmtp;
using testing_support::kComposerHelpers;
using testing_support::kPageHelpers;

json picture_table() {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/reply-pictures.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

json picture_cases() { return picture_table()["cases"]; }

// What the quote keeps of a case read in that pane ("narrow" or "wide").
json kept_in(const json& c, const std::string& pane) { return c.contains("keptIn") ? c["keptIn"][pane] : c["kept"]; }

std::string newsletter_html() {
  std::string html = "<p>This week's news</p>";
  for (const auto& c : picture_cases())
    html += "<div>" + c["html"].get<std::string>() + "</div><p>" + c["name"].get<std::string>() + "</p>";
  return html;
}

// The addresses of every picture in the HTML that is not the message's own.
std::set<std::string> remote_pictures(const std::string& html) {
  std::set<std::string> out;
  static const std::regex src("<img [^>]*src=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), src); it != std::sregex_iterator(); ++it) {
    std::string s = (*it)[1];
    for (std::size_t at; (at = s.find("&amp;")) != std::string::npos;) s.replace(at, 5, "&");
    if (s.rfind("cid:", 0) != 0) out.insert(s);
  }
  return out;
}

class ReplyLive : public testing_support::LivePage {
 protected:
  void SetUp() override {
    LivePage::SetUp();
    app::start_outbox_worker(state, runtime.context().get_executor(), events.get());
    server->deliver(Dovecot::user, "INBOX",
                    "From: Weekly News <news@example.net>\n"
                    "To: test@example.com, \"Jo Test\" <jo.test@example.com>, contest@example.com,\n"
                    " \"test@example.com list\" <list@lists.example.org>, \"Ann :-(\" <ann@example.org>,\n"
                    " \"ACME (UK\" <acme@example.org>, \"Lindqvist, Maya\" <maya@example.org>, Carol <carol@example.org>\n"
                    "Cc: Carol <carol@example.org>, TEST@example.com, dan@example.org\n"
                    "Subject: Weekly news\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <weekly@example.net>\n"
                    "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n" +
                        newsletter_html() + "\n");
  }

  // The first message the SMTP server received, waited for within a safety bound.
  std::optional<testing_support::Captured> first_sent() {
    for (int i = 0; i < 1200; ++i) {
      if (auto messages = smtp.messages(); !messages.empty()) return messages.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  // Skips the welcome screens, adds the account, opens the message with that
  // subject, presses Reply all, runs `change` (a script that may change the
  // fields) and sends: the To and Cc fields as Reply all filled them, and
  // the composer's refusal, if any.
  json reply_all(const std::string& subject, const std::string& change = "") {
    return run(kPageHelpers + kComposerHelpers + R"JS(
      await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
      await press("Skip");
      await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account(smtp.port()) + R"JS( });
      await openRow()JS" + json(subject).dump() + R"JS();
      (await until(() => document.querySelector('[aria-label="Message actions"] button[aria-label="More actions"]'), "More actions")).click();
      (await until(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Reply all")),
                   "Reply all in the menu")).click();
      const form = await composer();
      const fields = { to: composerField("To").value, cc: composerField("Cc")?.value ?? null };
      )JS" + change + R"JS(
      (await until(() => [...form.querySelectorAll("button")].find((b) => b.textContent.trim() === "Send"), "Send")).click();
      await until(() => [...document.querySelectorAll("[role=status]")].find((s) => s.textContent.includes("Sending"))
                        || form.querySelector("[role=alert]"), "the notice");
      return { ...fields, refused: form.querySelector("[role=alert]")?.textContent ?? null };
    )JS");
  }

  FakeSmtp smtp{testing_support::FakeSmtpOptions{.offer_starttls = false}};
};

// The newsletter is read in a narrow and in a wide reading pane: the window
// widths that give its mail frame a width within the table's ranges.
class NewsletterReply : public ReplyLive, public ::testing::WithParamInterface<std::pair<std::string, int>> {};

TEST_P(NewsletterReply, ReplyAllReachesEveryoneElseOnceWithoutItsHiddenPictures) {
  const auto& [pane, window_width] = GetParam();
  const json range = picture_table()["panes"][pane];
  gtk_window_resize(GTK_WINDOW(window), window_width, 760);
  const std::string account = test_account(smtp.port());
  const json shown = run(kPageHelpers + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + account + R"JS( });
    const row = await until(() => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes("Weekly news")),
                            "the newsletter in the list");
    row.click();
    const frame = await until(() => document.querySelector('article[aria-label="Message"] iframe[title="Message"]'),
                              "the newsletter's body");
    const [least, most] = )JS" + range.dump() + R"JS(;
    await until(() => frame.clientWidth >= least && frame.clientWidth <= most,
                "a mail frame " + least + " to " + most + " pixels wide");
    (await until(() => document.querySelector('[aria-label="Message actions"] button[aria-label="More actions"]'), "More actions")).click();
    (await until(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Reply all")),
                 "Reply all in the menu")).click();
    const composer = await until(() => document.querySelector('section[aria-label="New message"]'), "the composer");
    const value = (name) => {
      const label = [...composer.querySelectorAll("label")].find((l) => l.textContent.trim() === name);
      return document.getElementById(label.htmlFor).value;
    };
    const fields = { to: value("To"), cc: value("Cc") };
    (await until(() => [...composer.querySelectorAll("button")].find((b) => b.textContent.trim() === "Send"), "Send")).click();
    await until(() => [...document.querySelectorAll("[role=status]")].find((s) => s.textContent.includes("Sending"))
                      || composer.querySelector("[role=alert]"), "the notice");
    return { ...fields, refused: composer.querySelector("[role=alert]")?.textContent ?? null };
  )JS");
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["cc"], "dan@example.org");
  ASSERT_EQ(shown["refused"], nullptr);

  const auto sent = first_sent();
  ASSERT_TRUE(sent) << "nothing reached the SMTP server; the page showed " << shown.dump();
  const auto& message = *sent;

  // Everyone but the account itself, once each: addresses that merely contain
  // the own one stay, names with a lone "(" or a comma stay whole.
  EXPECT_EQ(std::multiset<std::string>(message.recipients.begin(), message.recipients.end()),
            (std::multiset<std::string>{"news@example.net", "jo.test@example.com", "contest@example.com",
                                        "list@lists.example.org", "ann@example.org", "acme@example.org",
                                        "maya@example.org", "carol@example.org", "dan@example.org"}));
  const parse::Header header = parse::parse_header(message.data);
  EXPECT_EQ(header.to_addresses,
            "Weekly News <news@example.net>, Jo Test <jo.test@example.com>, contest@example.com, "
            "\"test@example.com list\" <list@lists.example.org>, \"Ann :-(\" <ann@example.org>, "
            "\"ACME (UK\" <acme@example.org>, \"Lindqvist, Maya\" <maya@example.org>, Carol <carol@example.org>");
  EXPECT_EQ(header.cc_addresses, "dan@example.org");

  // The quote keeps exactly the pictures a reader would see, without their
  // tracking parameters, and the rest of the newsletter.
  const parse::Body body = parse::parse_body(message.data);
  ASSERT_TRUE(body.html);
  std::set<std::string> kept;
  for (const auto& c : picture_cases())
    if (const json address = kept_in(c, pane); !address.is_null()) kept.insert(address.get<std::string>());
  EXPECT_EQ(remote_pictures(*body.html), kept) << *body.html;
  EXPECT_NE(body.html->find("a closed details"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Panes, NewsletterReply,
                         ::testing::Values(std::pair<std::string, int>{"narrow", 1200},
                                           std::pair<std::string, int>{"wide", 1440}),
                         [](const auto& info) { return info.param.first; });

// The sender's name and another recipient's hold a comma and an address,
// and the person adds an address pasted after a comma and a no-break space:
// each reaches exactly the person meant.
TEST_F(ReplyLive, NamesHoldingAddressesAndPastedBlanksReachThePeopleMeant) {
  server->deliver(Dovecot::user, "INBOX",
                  "From: \"Smith, Ann <ann@example.org>\" <ann@example.org>\n"
                  "To: test@example.com, \"Doe, John (john@example.org)\" <j@example.org>, carol@example.org\n"
                  "Subject: Budget\nDate: Mon, 14 Dec 2026 07:00:00 +0000\nMessage-ID: <budget@example.org>\n\n"
                  "The numbers are in.\n");
  const json shown = reply_all("Budget", R"JS(set(composerField("To"), fields.to + ",\u00a0dan@example.org");)JS");
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["to"], "\"Smith, Ann <ann@example.org>\" <ann@example.org>, "
                         "\"Doe, John (john@example.org)\" <j@example.org>, carol@example.org");
  ASSERT_EQ(shown["refused"], nullptr);

  const auto sent = first_sent();
  ASSERT_TRUE(sent) << "nothing reached the SMTP server; the page showed " << shown.dump();
  const auto& message = *sent;
  EXPECT_EQ(std::multiset<std::string>(message.recipients.begin(), message.recipients.end()),
            (std::multiset<std::string>{"ann@example.org", "j@example.org", "carol@example.org", "dan@example.org"}));
  EXPECT_EQ(parse::parse_header(message.data).to_addresses,
            "\"Smith, Ann <ann@example.org>\" <ann@example.org>, \"Doe, John (john@example.org)\" <j@example.org>, "
            "carol@example.org, dan@example.org");
}

// Two people whose addresses have quoted local parts at one domain, one of
// them listed twice: Reply all compares whole addresses and reaches each once.
TEST_F(ReplyLive, ReplyAllReachesEveryQuotedLocalPartOnce) {
  server->deliver(Dovecot::user, "INBOX",
                  "From: Ann <ann@example.org>\n"
                  "To: test@example.com\n"
                  "Cc: \"a,b\"@example.org, \"c,d\"@example.org, e@example.org, \"A,B\"@EXAMPLE.org\n"
                  "Subject: Quoted\nDate: Mon, 14 Dec 2026 08:00:00 +0000\nMessage-ID: <quoted@example.org>\n\n"
                  "Who is in?\n");
  const json shown = reply_all("Quoted");
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["to"], "Ann <ann@example.org>");
  EXPECT_EQ(shown["cc"], "\"a,b\"@example.org, \"c,d\"@example.org, e@example.org");
  ASSERT_EQ(shown["refused"], nullptr);

  const auto sent = first_sent();
  ASSERT_TRUE(sent) << "nothing reached the SMTP server; the page showed " << shown.dump();
  EXPECT_EQ(std::multiset<std::string>(sent->recipients.begin(), sent->recipients.end()),
            (std::multiset<std::string>{"ann@example.org", "\"a,b\"@example.org", "\"c,d\"@example.org",
                                        "e@example.org"}));
}

// Addresses written with the joiners, selectors and tags of Persian, Indic
// and emoji words reach the server as typed, over SMTPUTF8; the characters
// that only make a look-alike address, and joiners and tags that join
// nothing, are refused before anything is sent.
class InternationalLive : public ReplyLive {
 protected:
  FakeSmtp utf8_smtp{testing_support::FakeSmtpOptions{.offer_starttls = false, .smtputf8 = true}};
};

TEST_F(InternationalLive, AddressesWithJoinersAndSelectorsReachTheServerAsTyped) {
  const std::vector<std::string> addresses = {
      "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85@example.ir",  // Persian, U+200C
      "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7@example.in",                    // Devanagari, U+200D
      "\xE2\x9D\xA4\xEF\xB8\x8F@example.com",                                           // emoji, U+FE0F
      "user@\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD9\x86\xDA\xAF\xD8\xA7\xD8\xB1.ir",
      // the flag of Scotland: U+1F3F4, tags "gbsct", U+E007F
      "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4"
      "\xF3\xA0\x81\xBF@example.com"};
  std::string list;
  for (const auto& a : addresses) list += (list.empty() ? "" : ", ") + a;
  const std::string account = test_account(utf8_smtp.port());
  const json shown = run(kPageHelpers + kComposerHelpers + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + account + R"JS( });
    await until(() => document.querySelector('nav[aria-label="Folders"] button[title="Drafts"]'), "the account's folders");
    await press("New mail");
    const form = await composer();
    set(composerField("Subject"), "Hello");
    const refused = [];
    for (const lookalike of ["a\u200bb@example.org", "ex@ample\u2060.org", "a\u202eb@example.org", "a\ufeffb@example.org",
                             "ann\u200d@example.org", "ann@\u200cexample.org", "a\u{e0061}b@example.org"]) {
      set(composerField("To"), "bob@example.org, " + lookalike);
      await press("Send");
      refused.push((await until(() => [...form.querySelectorAll("[role=alert]")].find((a) => a.textContent.includes(lookalike)),
                                "the refusal of " + JSON.stringify(lookalike))).textContent);
    }
    set(composerField("To"), )JS" + json(list).dump() + R"JS();
    await press("Send");
    await until(() => [...document.querySelectorAll("[role=status]")].find((s) => s.textContent.includes("Sending"))
                      || [...form.querySelectorAll("[role=alert]")].find((a) => !refused.includes(a.textContent)), "the notice");
    const left = [...form.querySelectorAll("[role=alert]")].map((a) => a.textContent).filter((t) => !refused.includes(t));
    return { refused, sent: left.length ? left.join(" ") : null };
  )JS");
  ASSERT_TRUE(shown.is_object()) << shown.dump();
  const std::vector<std::string> lookalikes = {"a\xE2\x80\x8B" "b@example.org", "ex@ample\xE2\x81\xA0.org",
                                               "a\xE2\x80\xAE" "b@example.org", "a\xEF\xBB\xBF" "b@example.org",
                                               // joiners and a tag that join nothing
                                               "ann\xE2\x80\x8D@example.org", "ann@\xE2\x80\x8C" "example.org",
                                               "a\xF3\xA0\x81\xA1" "b@example.org"};
  ASSERT_EQ(shown["refused"].size(), lookalikes.size()) << shown.dump();
  for (std::size_t i = 0; i < lookalikes.size(); ++i) {
    EXPECT_NE(shown["refused"][i].get<std::string>().find("\"" + lookalikes[i] + "\" is not a valid email address."),
              std::string::npos)
        << shown["refused"][i];
  }
  EXPECT_EQ(shown["sent"], nullptr);

  std::optional<testing_support::Captured> sent;
  for (int i = 0; i < 1200 && !sent; ++i) {
    if (auto messages = utf8_smtp.messages(); !messages.empty()) sent = messages.front();
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(sent) << "nothing reached the SMTP server; the page showed " << shown.dump();
  EXPECT_EQ(sent->recipients, addresses);
  EXPECT_EQ(utf8_smtp.messages().size(), 1u);  // none of the refused ones left
}

}  // namespace
