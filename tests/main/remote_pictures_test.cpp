// Remote pictures in the real program, counted by the HTTPS server that
// serves them: each picture of a message is fetched once, whether the
// reader allows it with "Show images" or the sender's pictures are always
// shown (a tracker counts every fetch as an opening).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"

namespace {

using day_page::wait;
using testing_support::Dovecot;

class RemotePictures : public testing_support::DayFixture {};

// Each picture is counted at the end, after every later one was fetched: a
// second fetch of one would have been asked for before the later pictures
// were.
TEST_F(RemotePictures, EachPictureIsFetchedOnceWhenShownOrAlwaysShown) {
  auto& web = servers.web;
  const auto& mail = servers.mail;
  std::optional<testing_support::AppDriver> program;
  program.emplace(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  auto& app = *program;
  app.trust(web);
  day_page::add_account(app, servers);
  const std::string loaded = "[...qmFrame().images].some((i) => i.complete && i.naturalWidth > 0)";
  const auto issue = [](int n) { return "Northwind Weekly #" + std::to_string(50 - n); };
  const auto hero = [](int n) { return "/img/issue" + std::to_string(n) + "/hero.png"; };

  // Shown when asked.
  day_page::open_message(app, mail.newsletter_subject);
  day_page::click_button(app, "Show images");
  wait(app, loaded, "the newsletter's picture after Show images");
  // From then on always shown: the message open when it is chosen, one
  // opened after, and one opened after the page started again.
  day_page::open_message(app, issue(1));
  day_page::click_button(app, "Always from this sender");
  wait(app, loaded, "the picture of issue 1 once always shown");
  day_page::open_message(app, issue(2));
  wait(app, loaded, "the picture of issue 2, shown at once");
  app.eval("window.qmBeforeReload = true; location.reload(); return null;");
  wait(app, "window.qmBeforeReload === undefined && document.querySelector('[role=option]') !== null",
       "the list after the page started again");
  day_page::open_message(app, issue(3));
  wait(app, loaded, "the picture of issue 3, shown at once after a new start");
  day_page::open_message(app, issue(4));
  wait(app, loaded, "the picture of issue 4, shown at once");

  for (int n = 0; n <= 4; ++n) {
    EXPECT_EQ(web.requests_to(hero(n)).size(), 1u) << hero(n);
    // The open tracker is removed and never asked for.
    EXPECT_TRUE(web.requests_to("/img/issue" + std::to_string(n) + "/open.gif").empty()) << n;
  }

  // After the program started again, each opening fetches at most once: one
  // opened from the list, the one a step down (Down), and the first opened
  // again.
  ASSERT_EQ(app.quit(), 0) << app.output();
  program.reset();
  program.emplace(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  auto& again = *program;
  const auto shows = [&](int n) {
    return "qmOpenSubject() === " + day_page::js(issue(n)) +
           " && [...qmFrame().images].some((i) => i.complete && i.naturalWidth > 0 && i.src.endsWith(" +
           day_page::js(hero(n)) + "))";
  };
  again.trust(web);
  wait(again, "document.querySelector('[role=option]') !== null && qmShown('input[aria-label=\"Search mail\"]').length > 0",
       "the list after a new start");
  day_page::search(again, "Northwind Weekly");
  const std::string row = "qmRows().find((r) => qmSubject(r) === " + day_page::js(issue(4)) + ")";
  wait(again, row + " !== undefined", "a row for " + issue(4));
  again.click("#" + day_page::eval(again, "return " + row + ".id;").get<std::string>());
  wait(again, shows(4), "the picture of issue 4 again");
  again.press("Down");
  wait(again, shows(5), "the picture of issue 5, a step down");
  EXPECT_EQ(web.requests_to(hero(4)).size(), 2u);
  again.press("Up");
  wait(again, shows(4), "the picture of issue 4, a step up");
  // Opened again in the same frame, the picture may come from the engine's
  // memory instead of the server; never from the server twice.
  EXPECT_LE(web.requests_to(hero(4)).size(), 3u);
  EXPECT_EQ(web.requests_to(hero(5)).size(), 1u);
  ASSERT_EQ(again.quit(), 0) << again.output();
}

// Newsletters draw one picture in several places (a logo at the top and
// the bottom, an icon for each story); each place fetching it again would
// count as another opening. Shown when asked, and shown at once.
TEST_F(RemotePictures, APictureShownTwiceInAMessageIsFetchedOnce) {
  auto& web = servers.web;
  struct Case {
    std::string from;
    std::string subject;
    bool always;
  };
  const std::vector<Case> cases{{"letters@harbour-letters.example", "Harbour Letters: the quiet season", false},
                                {"news@news.northwind-weekly.example", "Northwind Weekly: the winter fair", true}};
  const auto logo = [](const Case& c) { return "/img/" + c.from.substr(0, c.from.find('@')) + "/logo.png"; };
  const auto icon = [](const Case& c) { return "/img/" + c.from.substr(0, c.from.find('@')) + "/icon.png"; };
  const testing_support::HttpsServer::Reply image = testing_support::day_picture_reply();
  for (const Case& c : cases) {
    web.route(logo(c), image);
    web.route(icon(c), image);
    const std::string logo_img = "<img width=\"120\" height=\"40\" alt=\"Letters\" src=\"" + web.url(logo(c)) + "\">";
    const std::string icon_img = "<img width=\"16\" height=\"16\" alt=\"*\" src=\"" + web.url(icon(c)) + "\">";
    // Dated after the day's mail, from a sender whose check passes.
    const testing_support::MailHead head{"Letters", c.from, Dovecot::user, c.subject,
                                         c.subject.substr(0, c.subject.find(' ')) + "@" + c.from.substr(c.from.find('@') + 1),
                                         1798707600};
    const std::string html = "<table width=\"600\"><tr><td>" + logo_img + "</td></tr><tr><td>" + icon_img +
                             " The fair opens on Saturday.</td></tr><tr><td>" + icon_img +
                             " Boats leave every hour.</td></tr><tr><td>" + logo_img + "</td></tr></table>";
    servers.imap.deliver(Dovecot::user, "INBOX", testing_support::html_message(head, html));
  }
  testing_support::AppDriver app(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + servers.ca_bundle()});
  app.trust(web);
  day_page::add_account(app, servers);
  day_page::open_message(app, "Northwind Weekly #49");
  day_page::click_button(app, "Always from this sender");
  wait(app, "[...qmFrame().images].some((i) => i.complete && i.naturalWidth > 0)", "the picture of issue 1");

  // Every place is drawn once its picture is in: each fetch it asked for
  // has been answered by then.
  const std::string all_loaded =
      "qmFrame().images.length === 4 && [...qmFrame().images].every((i) => i.complete && i.naturalWidth > 0)";
  for (const Case& c : cases) {
    day_page::open_message(app, c.subject);
    if (!c.always) day_page::click_button(app, "Show images");
    wait(app, all_loaded, "every picture of " + c.subject);
    EXPECT_EQ(web.requests_to(logo(c)).size(), 1u) << c.subject;
    EXPECT_EQ(web.requests_to(icon(c)).size(), 1u) << c.subject;
  }
  ASSERT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
