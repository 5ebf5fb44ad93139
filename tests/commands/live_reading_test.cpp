#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/live_page.hpp"

// Reading mail in the real engine, over the real command handler and a
// throwaway Dovecot: the message as the core stores and cleans it, shown by
// the page's mail frame.

namespace {

using nlohmann::json;
using testing_support::Dovecot;
using testing_support::kComposerHelpers;
using testing_support::kPageHelpers;

std::string text_of(const std::string& path) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReadingLive : public testing_support::LivePage {
 protected:
  void deliver_html(const std::string& subject, const std::string& date, const std::string& html) {
    server->deliver(Dovecot::user, "INBOX",
                    "From: Sender <sender@example.net>\nTo: test@example.com\nSubject: " + subject + "\nDate: " + date +
                        "\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) +
                        "@example.net>\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n");
  }
};

// A block written vertically (Japanese, Chinese and Mongolian mail) lays its
// lines out against the viewport's height, which in the frame is the frame's
// own. The same mail twice: the first opened directly (the message laid out
// ahead then is the first of the list), the second after it was laid out
// ahead behind the message above it. Both times the frame settles as tall as
// its document, at the same height, and the last line can be brought into
// sight.
TEST_F(ReadingLive, MailWrittenVerticallyIsShownWholeOpenedDirectlyOrLaidOutAhead) {
  std::string columns;
  for (int i = 0; i < 400; ++i) columns += "column text ";
  const std::string vertical = R"(<div style="writing-mode:vertical-rl">)" + columns + "</div><p>after the box</p>";
  deliver_html("Above", "Tue, 15 Dec 2026 08:00:00 +0000", "<p>Above body</p>");
  deliver_html("Vertical one", "Mon, 14 Dec 2026 08:00:00 +0000", vertical);
  deliver_html("Between", "Sun, 13 Dec 2026 08:00:00 +0000", "<p>Between body</p>");
  deliver_html("Vertical two", "Sat, 12 Dec 2026 08:00:00 +0000", vertical);
  gtk_window_resize(GTK_WINDOW(window), 1200, 760);
  const std::string settle = text_of("ui/e2e/frameSettle.js");
  ASSERT_FALSE(settle.empty());
  // Where the last line is once it was scrolled into sight: whether it is
  // what the reader sees at its middle, and whether the frame's document had
  // to scroll for it (it cannot: the frame is to hold the whole mail).
  const std::string in_sight = R"JS(
    const last = d.body.lastElementChild;
    last.scrollIntoView({ block: "center" });
    await drawn();
    const at = last.getBoundingClientRect();
    const box = f.getBoundingClientRect();
    const x = box.left + at.left + Math.min(at.width, 40) / 2;
    const y = box.top + at.top + at.height / 2;
    const seen = y >= 0 && y < innerHeight && document.elementFromPoint(x, y) === f
      && last.contains(d.elementFromPoint(x - box.left, y - box.top));
    return { ...result, seen, frameScrolled: d.documentElement.scrollTop };
  )JS";
  // frameSettle.js answers with a return: wrapped, its answer goes on to the check above.
  const auto measured = [&](const std::string& open) {
    return run(kPageHelpers + kComposerHelpers + open + "const result = await (async () => {\n" + settle + "\n})();\n" +
               "const f = document.querySelector('iframe[title=\"Message\"]');\nconst d = f.contentDocument;\n" +
               "const drawn = () => new Promise((r) => requestAnimationFrame(r));\n" + in_sight);
  };
  const json direct = measured(R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account() + R"JS( });
    await openRow("Vertical one");
    await until(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.body?.textContent.includes("after the box"),
                "the mail in the frame");
  )JS");
  const json ahead = measured(R"JS(
    await openRow("Between");
    await until(() => [...document.querySelectorAll("iframe:not([title])")].some((f) =>
      f.contentDocument?.location.href === "about:srcdoc" && f.contentDocument.body?.textContent.includes("after the box")),
      "the mail laid out ahead");
    await openRow("Vertical two");
    await until(() => document.querySelector('iframe[title="Message"]')?.contentDocument?.body?.textContent.includes("after the box"),
                "the mail in the frame");
  )JS");
  for (const json& r : {direct, ahead}) {
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["settled"], true) << r.dump();
    EXPECT_EQ(r["changes"], 0) << r.dump();
    EXPECT_EQ(r["height"], r["content"]) << "the frame is not as tall as its document: " << r.dump();
    EXPECT_EQ(r["reachable"], true) << r.dump();
    EXPECT_EQ(r["seen"], true) << r.dump();
    EXPECT_EQ(r["frameScrolled"], 0) << r.dump();
  }
  EXPECT_EQ(direct["height"], ahead["height"]) << direct.dump() << " " << ahead.dump();
}

// A message whose header block ran over the bound, stored cut by the real
// sync, is shown with the note that says so; one of the usual size is not.
TEST_F(ReadingLive, AMessageWhoseHeaderWasCutSaysSo) {
  std::string pad = "X-Pad: start";
  while (pad.size() < 300'000) pad += "\n word word word word word word word word word word word";
  const std::string body = "\nContent-Type: text/plain\n\nThe body after the header.\n";
  const std::string head = "From: Sender <sender@example.net>\nTo: test@example.com\nDate: Tue, 15 Dec 2026 08:00:00 +0000\n";
  server->deliver(Dovecot::user, "INBOX", head + "Subject: Long header\n" + pad + body);
  server->deliver(Dovecot::user, "INBOX", head + "Subject: Usual header" + body);
  const json shown = run(kPageHelpers + kComposerHelpers + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + test_account() + R"JS( });
    const pane = () => document.querySelector('section[aria-label="Reading pane"]')?.textContent ?? "";
    const note = "This message's header was too long and was cut: some of its fields are not shown.";
    const result = {};
    for (const subject of ["Long header", "Usual header"]) {
      await openRow(subject);
      const frame = () => document.querySelector('iframe[title="Message"]')?.contentDocument?.body?.textContent ?? "";
      await until(() => (pane() + frame()).includes("The body after the header."), subject + "'s text");
      result[subject] = pane().includes(note);
    }
    return result;
  )JS");
  ASSERT_TRUE(shown.is_object()) << shown.dump();
  EXPECT_EQ(shown["Long header"], true) << shown.dump();
  EXPECT_EQ(shown["Usual header"], false) << shown.dump();
}

}  // namespace
