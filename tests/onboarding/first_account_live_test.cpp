#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "support/live_page.hpp"

// A new user's first minutes in the real engine: the built page in WebKitGTK,
// the real command handler over an encrypted store, the system keyring of a
// private session and a throwaway Dovecot. The welcome screens lead to the
// add-account dialog; a wrong password is refused by the server, the right
// one adds the account, and the first sync's mail appears in the list.

namespace {

using nlohmann::json;
using testing_support::Dovecot;
using testing_support::kPageHelpers;

constexpr const char* kSubject = "Welcome aboard";

class FirstAccountLive : public testing_support::LivePage {
 protected:
  void SetUp() override {
    LivePage::SetUp();
    server->deliver(Dovecot::user, "INBOX",
                    "From: Ann <ann@example.org>\nTo: test@example.com\nSubject: " + std::string(kSubject) +
                        "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <first@example.org>\n\nHello.\n");
  }
};

TEST_F(FirstAccountLive, WelcomeScreensAddAPasswordAccountAndItsMailArrives) {
  const std::string port = std::to_string(server->imap_port());
  const json filled = run(kPageHelpers + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Get started");
    await press("Other mail account");
    await until(() => field("Email address"), "the add-account dialog");
    set(field("Email address"), "test@example.com");
    const guessed = field("Incoming server (IMAP)").value;
    set(field("Incoming server (IMAP)"), "127.0.0.1");
    set(field("Incoming server (IMAP) encryption"), "none");
    set(field("Incoming server (IMAP) port"), ")JS" + port + R"JS(");
    set(field("Outgoing server (SMTP)"), "");
    set(field("Password"), "not-the-password");
    submit();
    const refused = (await until(() => document.querySelector("[role=dialog] [role=alert]"), "the refusal")).textContent;
    return { guessed, refused, step: step() };
  )JS");
  EXPECT_EQ(filled["guessed"], "imap.example.com");
  EXPECT_NE(filled["refused"].get<std::string>(), "");
  EXPECT_EQ(filled["step"], "Step 2 of 4: Account");
  {
    auto guard = db::lock(*state);
    EXPECT_TRUE(db::list_accounts(guard.conn()).empty());
  }

  const json added = run(kPageHelpers + R"JS(
    set(field("Password"), ")JS" + std::string(Dovecot::password) + R"JS(");
    submit();
    await until(() => step() === "Step 3 of 4: Look", "the Look step");
    document.querySelector('input[name="usage_stats"][value="off"]').click();
    await press("Continue");
    await press("Open my inbox");
    await until(() => !document.querySelector('[aria-label="Welcome to Quillmere"]'), "the end of the welcome screens");
    const row = await until(() => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes(")JS" +
                                  std::string(kSubject) + R"JS(")), "the first mail in the list");
    return { row: row.textContent.includes("Ann") };
  )JS");
  EXPECT_EQ(added["row"], true);

  auto guard = db::lock(*state);
  const auto accounts = db::list_accounts(guard.conn());
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].address, "test@example.com");
  EXPECT_EQ(db::get_setting(guard.conn(), "onboarded"), std::optional<std::string>("yes"));
  EXPECT_EQ(db::get_setting(guard.conn(), "usage_stats"), std::optional<std::string>("off"));
}

}  // namespace
