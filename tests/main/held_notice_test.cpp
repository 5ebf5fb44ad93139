// The notice of a held message in the whole program: it stays until the user
// acts on it, and while it stays, the quick reply under a long message, read
// to its end, is there to be clicked and typed into, and what it sends
// reaches the server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_driver.hpp"
#include "support/day_fixture.hpp"
#include "support/day_page.hpp"
#include "support/fake_smtp.hpp"

namespace {

using day_page::wait;
using testing_support::DayServers;
using testing_support::FakeSmtp;

// A server that takes each message and closes the connection before its
// reply: the program cannot know whether it went out and holds it.
testing_support::FakeSmtpOptions reply_lost() {
  testing_support::FakeSmtpOptions options;
  options.drop_after_data = true;
  return options;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HeldNotice : public testing_support::DayFixture {};

const char* const kHeldNotice = "qmShown('[role=\"status\"]').some((e) => e.textContent.includes('may already have been delivered'))";

TEST_F(HeldNotice, StaysWhileTheQuickReplyUnderALongMessageIsClickedAndSends) {
  FakeSmtp smtp(reply_lost());
  const std::string trusted = (std::filesystem::path(home.path()) / "trusted.pem").string();
  std::ofstream(trusted) << read_all(servers.ca_bundle()) << read_all(smtp.ca_file());
  // Far taller than the window: read to its end, its quick reply is at the
  // bottom of the reading pane, where the notice is.
  std::string minutes = "From: Ann Lee <ann@partner.example>\nTo: test@example.com\nSubject: Minutes of the long meeting\n"
                        "Date: Mon, 14 Dec 2026 09:00:00 +0000\nMessage-ID: <minutes@partner.example>\n\n";
  for (int i = 1; i <= 80; ++i) minutes += "Item " + std::to_string(i) + " of the minutes.\n\n";
  servers.imap.deliver(testing_support::Dovecot::user, "INBOX", minutes);
  testing_support::AppDriver app(home.path(), std::vector<std::string>{"SSL_CERT_FILE=" + trusted});
  app.trust(servers.web);
  day_page::add_account(app, servers, &smtp);
  const auto& mail = servers.mail;

  // A reply that goes out but whose answer is lost: held, and announced.
  day_page::open_message(app, mail.reply_subject);
  day_page::type_into(app, "#quick-reply", "First answer.");
  day_page::click_named(app, "article[aria-label=\"Message\"] button", "Send");
  wait(app, kHeldNotice, "the held message's notice");
  ASSERT_EQ(smtp.messages().size(), 1u);

  // The long message read to its end. Each click below waits until nothing
  // covers its target.
  day_page::open_message(app, "Minutes of the long meeting");
  app.eval("document.querySelector('section[aria-label=\"Reading pane\"]').scrollTop = 1e6; return null;");
  ASSERT_TRUE(day_page::eval(app, std::string("return ") + kHeldNotice + ";").get<bool>()) << "the notice stays";
  app.click("#quick-reply");
  wait(app, "document.activeElement?.id === 'quick-reply'", "the quick reply focused by the click");
  app.type("Second answer.");
  wait(app, "document.getElementById('quick-reply').value === 'Second answer.'", "the answer typed");
  app.click_button("Send", "article[aria-label=\"Message\"]");
  ASSERT_TRUE(DayServers::eventually([&] { return smtp.messages().size() == 2; }))
      << "the second answer never reached the server";
  EXPECT_NE(smtp.messages()[1].data.find("Second answer."), std::string::npos) << smtp.messages()[1].data;
  EXPECT_NE(smtp.messages()[1].data.find("Re: Minutes of the long meeting"), std::string::npos);
  app.screenshot("held-notice");
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
