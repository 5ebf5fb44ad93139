// Remote pictures in the real program, counted by the HTTPS server that
// serves them: each picture of a message is fetched once, whether the
// reader allows it with "Show images" or the sender's pictures are always
// shown (a tracker counts every fetch as an opening).

#include <gtest/gtest.h>

#include <string>

#include "support/app_driver.hpp"
#include "support/day_page.hpp"
#include "support/day_servers.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

using day_page::wait;

class RemotePictures : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::KeyringSession::get(); }
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
  testing_support::DayServers servers;
};

// Each picture is counted at the end, after every later one was fetched: a
// second fetch of one would have been asked for before the later pictures
// were.
TEST_F(RemotePictures, EachPictureIsFetchedOnceWhenShownOrAlwaysShown) {
  auto& web = servers.web;
  const auto& mail = servers.mail;
  testing_support::AppDriver app(home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()});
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
}

}  // namespace
