// Where an opened message starts, in the real program with real keys, clicks
// and wheel turns: at its top and left edge, however far the message before
// was scrolled down and sideways, whether it was filled into the frame in
// front or laid out ahead in the frame behind (the Down key); and mail wider
// than the pane scrolls sideways under the wheel on both paths.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"

namespace {

using day_page::js;
using day_page::wait;
using nlohmann::json;
using testing_support::AppDriver;

class ReadingPlace : public testing_support::DayFixture {};

struct Wide {
  std::string subject;
  std::string time;  // the list shows them newest first: in this table's order
  std::string body;  // HTML wider than the pane, from "<name> start" to "<name> end"
};

std::string lines(const std::string& name, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "<p>" + name + " line " + std::to_string(i) + " of the ledger.</p>";
  return text;
}

// Taller than the window, and wider than the pane: a 1,400-pixel table, or
// text written in vertical columns, one after the other sideways.
const std::vector<Wide> kWide = {
    {"Ledger one", "10:03", "<p>one start</p>" + lines("one", 60) +
                                "<table width=\"1400\"><tr><td width=\"700\">left</td><td>one end</td></tr></table>"},
    {"Ledger two", "10:02", "<p>two start</p>" + lines("two", 60) +
                                "<table width=\"1400\"><tr><td width=\"700\">left</td><td>two end</td></tr></table>"},
    {"Ledger three", "10:01",
     "<p>three start</p>" + lines("three", 60) + "<div style=\"writing-mode: vertical-lr\">" + lines("three", 70) +
         "<p>three end</p></div>"},
};

std::string message(const Wide& w, int n) {
  return "From: Ledger Office <office@ledger.example>\r\nTo: " + std::string(testing_support::Dovecot::user) +
         "\r\nSubject: " + w.subject + "\r\nDate: Mon, 14 Dec 2026 " + w.time +
         ":00 +0000\r\nMessage-ID: <ledger-" + std::to_string(n) +
         "@ledger.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + w.body +
         "</body></html>\r\n";
}

const std::string kPane = "document.querySelector('section[aria-label=\"Reading pane\"]')";
const std::string kFront = "document.querySelector('iframe[title=\"Message\"]')";

// Waits until the message is open with its body in the frame in front.
void shows(AppDriver& app, const std::string& subject, const std::string& marker) {
  wait(app, "qmOpenSubject() === " + js(subject) + " && !!" + kFront + "?.contentDocument?.body?.textContent.includes(" +
                js(marker) + ")",
       subject + " in the frame in front");
}

// Waits until the frame behind holds the message, laid out ahead.
void laid_out_ahead(AppDriver& app, const std::string& marker) {
  wait(app, "[...document.querySelectorAll('iframe:not([title])')].some((f) => f.contentDocument?.location.href === "
            "'about:srcdoc' && f.contentDocument.body?.textContent.includes(" + js(marker) + "))",
       marker + " laid out ahead");
}

// Scrolls the reading pane to its end and the mail's body to its right edge.
void read_to_the_end(AppDriver& app) {
  const json r = day_page::eval(app, "const p = " + kPane + ", b = " + kFront +
                                         ".contentDocument.body; p.scrollTop = 1e6; b.scrollLeft = 1e6;"
                                         " return { down: p.scrollTop, sideways: b.scrollLeft };");
  ASSERT_GT(r.at("down").get<double>(), 500) << "the message is not long";
  ASSERT_GT(r.at("sideways").get<double>(), 300) << "the message is not wide";
}

// The open message starts at its top and left edge: the pane and the mail
// unscrolled, the subject in sight.
void starts_at_its_edge(AppDriver& app, const std::string& path) {
  const json r = day_page::eval(
      app, "const p = " + kPane + ", d = " + kFront + ".contentDocument;"
           " return { pane: p.scrollTop, body: [d.body.scrollLeft, d.body.scrollTop],"
           " document: [d.documentElement.scrollLeft, d.documentElement.scrollTop],"
           " subject: document.querySelector('article[aria-label=\"Message\"] h1').getBoundingClientRect().top -"
           " p.getBoundingClientRect().top };");
  EXPECT_EQ(r.at("pane"), 0) << path << ": " << r.dump();
  EXPECT_EQ(r.at("body"), json::array({0, 0})) << path << ": " << r.dump();
  EXPECT_EQ(r.at("document"), json::array({0, 0})) << path << ": " << r.dump();
  EXPECT_GE(r.at("subject").get<double>(), 0) << path << ": " << r.dump();
}

// Turns the wheel over the mail until its body has scrolled to its right
// edge (safety bound: far more turns than the width needs).
void wheel_to_the_right_edge(AppDriver& app, const std::string& towards, bool shift, const std::string& what) {
  const json point = day_page::eval(
      app, "const f = " + kFront + ", r = f.getBoundingClientRect(), p = " + kPane + ".getBoundingClientRect();"
           " const x = r.left + r.width / 2, y = Math.max(r.top, p.top) + 40;"
           " return document.elementFromPoint(x, y) === f ? { x, y } : null;");
  ASSERT_TRUE(point.is_object()) << "the mail is not in sight";
  const std::string at_edge = "(() => { const b = " + kFront +
                              ".contentDocument.body; return b.scrollLeft > 0 && b.scrollLeft >= b.scrollWidth - "
                              "b.clientWidth - 1; })()";
  for (int turn = 0; turn < 200; ++turn) {
    if (day_page::eval(app, "return " + at_edge + ";").get<bool>()) break;
    app.wheel_at(point, towards, shift);
  }
  wait(app, at_edge, what + " scrolled sideways to its edge by the wheel");
}

TEST_F(ReadingPlace, EveryOpenedMessageStartsAtItsTopAndLeftEdgeAndWideMailScrollsUnderTheWheel) {
  for (std::size_t i = 0; i < kWide.size(); ++i)
    servers.imap.deliver(testing_support::Dovecot::user, "INBOX", message(kWide[i], static_cast<int>(i)));
  AppDriver app(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  day_page::add_account(app, servers);

  day_page::search(app, "Ledger", static_cast<int>(kWide.size()));
  ASSERT_EQ(day_page::row_subjects(app), (std::vector<std::string>{"Ledger one", "Ledger two", "Ledger three"}));
  app.click("#" + day_page::eval(app, "return qmRows()[0].id;").get<std::string>());
  shows(app, "Ledger one", "one start");
  starts_at_its_edge(app, "a search result clicked");
  wheel_to_the_right_edge(app, "right", false, "Ledger one, filled in front");
  read_to_the_end(app);

  // The next two are laid out ahead and opened with Down: the sideways wheel
  // (buttons 6 and 7), and the wheel with Shift held.
  struct Down {
    std::string subject, marker, towards;
    bool shift;
  };
  const std::vector<Down> downs = {{"Ledger two", "two start", "right", false},
                                   {"Ledger three", "three start", "down", true}};
  for (const Down& next : downs) {
    laid_out_ahead(app, next.marker);
    app.press("Down");
    shows(app, next.subject, next.marker);
    starts_at_its_edge(app, "Down to " + next.subject + ", laid out ahead");
    wheel_to_the_right_edge(app, next.towards, next.shift, next.subject + ", laid out ahead");
    read_to_the_end(app);
  }

  // Back up: the frame that held the message before comes forward again.
  app.press("Up");
  shows(app, "Ledger two", "two start");
  starts_at_its_edge(app, "Up");
  read_to_the_end(app);

  // A click on a row that is not next: filled into the frame in front.
  app.click("#" + day_page::eval(app, "return qmRows()[0].id;").get<std::string>());
  shows(app, "Ledger one", "one start");
  starts_at_its_edge(app, "a row clicked after a scrolled message");
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
