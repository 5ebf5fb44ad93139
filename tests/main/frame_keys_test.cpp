// The window-wide shortcuts in the real program, with real clicks and keys,
// while the focus is inside the open message's frame (a click into the
// mail's text puts it there; the frame runs no script, and the page's
// listeners on it never fire in WebKitGTK): each shortcut acts as it does
// from the list, keys typed at once after one go where it left the focus,
// and the keys the mail uses itself still scroll it and copy from it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"
#include "support/fake_browser.hpp"

namespace {

using day_page::js;
using day_page::wait;
using nlohmann::json;
using testing_support::AppDriver;
using testing_support::DayServers;
using testing_support::Dovecot;

class FrameKeys : public testing_support::DayFixture {};

const std::string kFrame = "document.querySelector('iframe[title=\"Message\"]')";
const std::string kPane = "document.querySelector('section[aria-label=\"Reading pane\"]')";
const std::string kComposer = "section[aria-label=\"New message\"]";
const std::string kFirstLine = "The tide tables for the harbour are attached below.";

const std::string kTideTable = "https://tides.harbour.example/table?week=51";
const std::string kTideLink = "<a href=\"" + kTideTable + "\">The week's tide table</a>";
// A picture (remote, so drawn as the box that holds its place until pictures
// are allowed) and a table cell.
const std::string kChartAndTable =
    "<img alt=\"Tide chart\" width=\"240\" height=\"90\" src=\"https://charts.harbour.example/tide.png\">"
    "<table><tr><td style=\"padding:8px\">High water</td><td style=\"padding:8px\">06:40</td></tr></table>";

// A long HTML letter (it scrolls in the pane), sent to the user and one more;
// `inserts` puts HTML at the end of lines by number (0: the first line).
std::string letter(const std::string& subject, const std::string& time, int n,
                   const std::map<int, std::string>& inserts = {}) {
  const auto at = [&](int line) { return inserts.count(line) ? " " + inserts.at(line) : std::string(); };
  std::string body = "<p>" + kFirstLine + at(0) + "</p>";
  for (int i = 1; i <= 80; ++i) body += "<p>Line " + std::to_string(i) + " of the " + subject + "." + at(i) + "</p>";
  return "From: Harbour Office <office@harbour.example>\r\nTo: " + std::string(Dovecot::user) +
         "\r\nCc: Pilot Desk <pilots@harbour.example>\r\nSubject: " + subject + "\r\nDate: Mon, 14 Dec 2026 " + time +
         ":00 +0000\r\nMessage-ID: <harbour-" + std::to_string(n) +
         "@harbour.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>" + body +
         "</body></html>\r\n";
}

std::string row(const std::string& subject) {
  return "qmRows().find((r) => qmSubject(r) === " + js(subject) + ")";
}

// Opens the message from the search results for "Harbour".
void open(AppDriver& app, const std::string& subject) {
  if (day_page::eval(app, "return document.querySelector('input[aria-label=\"Search mail\"]').value;") != "Harbour")
    day_page::search(app, "Harbour");
  wait(app, row(subject) + " !== undefined", "a row for " + subject);
  day_page::eval(app, "document.querySelectorAll('[data-keys-row]').forEach((e) => e.removeAttribute('data-keys-row'));" +
                          row(subject) + ".setAttribute('data-keys-row', '');");
  app.click("[data-keys-row]");
  wait(app, "qmOpenSubject() === " + js(subject) + " && !!" + kFrame + "?.contentDocument?.body?.textContent.includes(" +
                js(kFirstLine) + ")",
       subject + " open");
}

// Clicks into the open message's first line and waits until the focus is
// inside its frame. (The focus goes to the search box first: the click has
// landed once it is in the frame again.)
void click_into_mail(AppDriver& app) {
  // The pane may be putting the message into its other frame (the one it
  // then shows): the point is read from the frame shown once it holds it.
  wait(app, "!!" + kFrame + "?.contentDocument?.querySelector('p')", "the mail's first line shown");
  const json point = day_page::eval(
      app, "document.querySelector('input[aria-label=\"Search mail\"]').focus();" + kPane +
               ".scrollTop = 0; const f = " + kFrame + ", line = f.contentDocument.querySelector('p');"
           " const r = f.getBoundingClientRect(), q = line.getBoundingClientRect();"
           " return { x: r.left + q.left + 30, y: r.top + q.top + q.height / 2 };");
  app.click_at(point);
  wait(app, "document.activeElement === " + kFrame, "the focus in the mail");
}

std::string composer_field(const std::string& label) {
  return "qmLabelled(" + js(kComposer) + ", " + js(label) + ")?.value";
}

// Waits until the server holds the message of the inbox with `flag` set.
bool flag_on_server(DayServers& servers, const std::string& subject, const std::string& flag) {
  return DayServers::eventually([&] {
    const auto flags = servers.flags_on_server("INBOX", subject);
    return flags.size() == 1 && flags[0].find(flag) != std::string::npos;
  });
}

void discard(AppDriver& app) {
  day_page::click_named(app, kComposer + " button", "Discard draft");
  wait(app, "document.querySelector(" + js(kComposer) + ") === null", "the composer closed");
}

TEST_F(FrameKeys, EveryWindowShortcutWorksFromInsideTheMailAndTheMailKeepsItsOwnKeys) {
  servers.imap.deliver(Dovecot::user, "INBOX", letter("Harbour report", "10:02", 1));
  servers.imap.deliver(Dovecot::user, "INBOX", letter("Harbour minutes", "10:01", 2));
  AppDriver app(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  day_page::add_account(app, servers);
  open(app, "Harbour report");

  // The mail's own keys: the arrows and Page Down scroll it, and nothing else opens.
  click_into_mail(app);
  // Page Down scrolls in animated steps: Up is pressed once the pane has
  // stood still for ten frames, so it starts from where Page Down ended.
  day_page::eval(app, "window.qmLowest = 0; window.qmStill = 0; const p = " + kPane +
                          "; p.addEventListener('scroll', () => { window.qmLowest = Math.max(window.qmLowest, p.scrollTop); });"
                          " let last = -1; const frame = () => { window.qmStill = p.scrollTop === last ? window.qmStill + 1 : 0;"
                          " last = p.scrollTop; requestAnimationFrame(frame); }; requestAnimationFrame(frame);");
  app.press("Down");
  app.press("Page_Down");
  wait(app, kPane + ".scrollTop > 100 && window.qmStill >= 10", "the mail scrolled by its keys");
  app.press("Up");
  wait(app, kPane + ".scrollTop < window.qmLowest", "the mail scrolled back by Up");
  EXPECT_EQ(day_page::eval(app, "return qmOpenSubject();"), "Harbour report");
  EXPECT_EQ(day_page::eval(app, "return document.activeElement === " + kFrame + ";"), true);
  // Ctrl+C copies what is selected in the mail.
  click_into_mail(app);
  day_page::eval(app, "const d = " + kFrame + ".contentDocument; d.getSelection().selectAllChildren(d.querySelector('p'));");
  app.press("Control+c");
  EXPECT_TRUE(DayServers::eventually([&] { return app.clipboard() == kFirstLine; })) << app.clipboard().dump();

  // The composer's shortcuts: each opens what it does from the list.
  struct Composing {
    std::string keys, what, shows;
  };
  const std::vector<Composing> composing = {
      {"Control+r", "a reply",
       composer_field("Subject") + " === 'Re: Harbour report' && " + composer_field("To") +
           "?.includes('office@harbour.example') && qmLabelled(" + js(kComposer) + ", 'Cc') === null"},
      {"Control+Shift+r", "a reply to all",
       composer_field("Subject") + " === 'Re: Harbour report' && " + composer_field("Cc") + "?.includes('pilots@')"},
      {"Control+f", "a forward", composer_field("Subject") + " === 'Fw: Harbour report'"},
      {"Control+n", "a new message", composer_field("Subject") + " === '' && " + composer_field("To") + " === ''"},
  };
  for (const Composing& c : composing) {
    SCOPED_TRACE(c.keys);
    if (day_page::eval(app, "return qmOpenSubject();") != "Harbour report") open(app, "Harbour report");
    click_into_mail(app);
    app.press(c.keys);
    wait(app, c.shows, c.what + " by " + c.keys + " from the mail");
    discard(app);
  }

  // Mod+K and Mod+E, then typing at once: every key reaches the search box.
  for (const std::string keys : {"Control+k", "Control+e"}) {
    open(app, "Harbour report");
    click_into_mail(app);
    app.press(keys);
    app.type("Harbour min");
    wait(app, "document.activeElement?.getAttribute('aria-label') === 'Search mail'", "the search box by " + keys);
    wait(app, "document.activeElement.value === 'Harbour min'", "the keys after " + keys + " in the search box");
    day_page::search(app, "Harbour");
  }

  // Flags: Insert, Ctrl+U and Ctrl+Q, as the server has them.
  open(app, "Harbour report");
  click_into_mail(app);
  app.press("Insert");
  EXPECT_TRUE(flag_on_server(servers, "Harbour report", "\\Flagged"));
  click_into_mail(app);
  app.press("Control+u");
  wait(app, row("Harbour report") + "?.querySelector('[aria-label=\"Unread\"]')", "the message unread by Ctrl+U");
  click_into_mail(app);
  app.press("Control+q");
  wait(app, "!" + row("Harbour report") + "?.querySelector('[aria-label=\"Unread\"]')", "the message read by Ctrl+Q");
  EXPECT_TRUE(flag_on_server(servers, "Harbour report", "\\Seen"));

  // Delete, Ctrl+Z from the message opened next, and Backspace.
  click_into_mail(app);
  app.press("Delete");
  wait(app, row("Harbour report") + " === undefined", "the message deleted by Delete");
  wait(app, "qmOpenSubject() === 'Harbour minutes' && !!" + kFrame + "?.contentDocument?.body?.textContent.includes(" +
                js(kFirstLine) + ")",
       "the next message open");
  click_into_mail(app);
  app.press("Control+z");
  wait(app, row("Harbour report") + " !== undefined", "the deletion undone by Ctrl+Z");
  open(app, "Harbour minutes");
  click_into_mail(app);
  app.press("BackSpace");
  wait(app, row("Harbour minutes") + " === undefined", "the message archived by Backspace");
  EXPECT_TRUE(DayServers::eventually([&] { return servers.count_on_server("Archive", "Harbour minutes") == 1; }));
  EXPECT_EQ(servers.count_on_server("INBOX", "Harbour report"), 1u);
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// A link in a long mail scrolled down: it opens in the desktop's browser,
// and the mail stays as it was (the same document, scrolled where it was,
// the focus in it), so a shortcut pressed at once after the click acts.
TEST_F(FrameKeys, ALinkClickedInAScrolledMailOpensOutsideAndTheMailStaysAsItWas) {
  testing_support::FakeBrowser browser(home.path());
  servers.imap.deliver(Dovecot::user, "INBOX", letter("Harbour tides", "10:03", 3, {{50, kTideLink}}));
  AppDriver app(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  day_page::add_account(app, servers);
  day_page::watch_for_markers(app);
  struct Round {
    std::string keys, what, shows;
  };
  const std::vector<Round> rounds = {
      {"Insert", "the message flagged", row("Harbour tides") + "?.querySelector('[aria-label=\"Flagged\"]')"},
      {"Control+r", "a reply", composer_field("Subject") + " === 'Re: Harbour tides'"},
  };
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const Round& round = rounds[i];
    SCOPED_TRACE(round.keys);
    open(app, "Harbour tides");
    // The link's line near the middle of the pane, as scrolling down leaves it.
    const json at = day_page::eval(
        app, "const p = " + kPane + ", f = " + kFrame + ", a = f.contentDocument.querySelector('a');"
             " p.scrollTop += a.getBoundingClientRect().top + f.getBoundingClientRect().top"
             " - p.getBoundingClientRect().top - p.clientHeight / 2;"
             " f.contentDocument.qmKept = true;"
             " const r = f.getBoundingClientRect(), q = a.getBoundingClientRect();"
             " return { x: r.left + q.left + q.width / 2, y: r.top + q.top + q.height / 2, top: p.scrollTop };");
    ASSERT_GT(at.at("top").get<double>(), 500) << "the mail did not scroll";
    app.click_at(at);
    app.press(round.keys);
    const auto opened = browser.wait_for(i + 1);
    ASSERT_EQ(opened.size(), i + 1);
    EXPECT_EQ(opened[i], kTideTable);
    wait(app, round.shows, round.what + " by " + round.keys + " at once after the link");
    if (round.keys != "Insert") {
      discard(app);  // the reply took the reading pane's place
      continue;
    }
    EXPECT_EQ(day_page::eval(app, "return " + kPane + ".scrollTop;"), at.at("top"));
    EXPECT_EQ(day_page::eval(app, "return " + kFrame + ".contentDocument.qmKept === true && " + kFrame +
                                      ".contentDocument.location.href === 'about:srcdoc';"),
              true)
        << "the mail's frame was made anew";
    EXPECT_EQ(day_page::eval(app, "return document.activeElement === " + kFrame + ";"), true);
    EXPECT_TRUE(flag_on_server(servers, "Harbour tides", "\\Flagged"));
  }
  EXPECT_EQ(browser.opened().size(), rounds.size());
  EXPECT_EQ(day_page::markers_seen(app), std::vector<std::string>{});
  EXPECT_EQ(app.quit(), 0) << app.output();
}

// Ctrl+E and Ctrl+K pressed with the focus on a picture or a table cell of
// the mail, then two keys typed 30 ms apart once the search box has the
// focus: both land there, in order.
TEST_F(FrameKeys, KeysTypedAfterASearchShortcutFromAPictureOrATableCellAllLand) {
  servers.imap.deliver(Dovecot::user, "INBOX", letter("Harbour chart", "10:04", 4, {{1, kChartAndTable}}));
  AppDriver app(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  day_page::add_account(app, servers);
  day_page::watch_for_markers(app);
  const std::string search = "document.querySelector('input[aria-label=\"Search mail\"]')";
  for (const std::string target : {"[data-held-picture], img", "td"}) {
    for (const std::string keys : {"Control+e", "Control+k"}) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(target + " " + keys + " round " + std::to_string(round));
        open(app, "Harbour chart");
        const json point = day_page::eval(
            app, search + ".focus();" + kPane + ".scrollTop = 0; const f = " + kFrame +
                     ", e = f.contentDocument.querySelector(" + js(target) + ");"
                     " const r = f.getBoundingClientRect(), q = e.getBoundingClientRect();"
                     " return { x: r.left + q.left + q.width / 2, y: r.top + q.top + q.height / 2 };");
        app.click_at(point);
        wait(app, "document.activeElement === " + kFrame, "the focus in the mail");
        app.press(keys);
        wait(app, "document.activeElement === " + search, "the search box by " + keys);
        day_page::eval(app, "window.qmSearchKeys = 0; if (!window.qmSearchWatched) { window.qmSearchWatched = true;"
                            " window.addEventListener('keydown', (e) => { if (e.target === " + search +
                                ") window.qmSearchKeys++; }, true); } return true;");
        app.type("z");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        app.type("q");
        wait(app, "window.qmSearchKeys >= 2", "both keys at the search box");
        // What the keys did is in the box once the page has drawn after them.
        const json value = day_page::eval(
            app, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return " + search +
                     ".value;");
        EXPECT_EQ(value, "zq");
      }
    }
  }
  EXPECT_EQ(day_page::markers_seen(app), std::vector<std::string>{});
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
