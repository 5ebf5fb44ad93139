#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/live_page.hpp"

// Composing from received mail in the real engine, over the real command
// handler and a throwaway Dovecot: replying to all of a message with a quoted
// name holding a comma, and editing a draft another client left in Drafts.
// Both read the recipients the core sends with the message.

namespace {

using nlohmann::json;
using testing_support::Dovecot;
using testing_support::kComposerHelpers;
using testing_support::kPageHelpers;

class ComposeLive : public testing_support::LivePage {
 protected:
  void SetUp() override {
    LivePage::SetUp();
    server->deliver(Dovecot::user, "INBOX",
                    "From: Bob Stone <bob@example.net>\nTo: test@example.com, \"Doe, Jane\" <jane@example.org>\n"
                    "Cc: Cy <cy@example.org>\nSubject: Lunch plans\nDate: Mon, 14 Dec 2026 06:00:00 +0000\n"
                    "Message-ID: <lunch@example.net>\n\nNoon on Friday?\n");
    server->deliver(Dovecot::user, "Drafts",
                    "From: test@example.com\nTo: Dee <dee@example.org>, eve@example.org\nCc: fay@example.org\n"
                    "Subject: Quarterly numbers\nDate: Mon, 14 Dec 2026 07:00:00 +0000\n"
                    "Message-ID: <numbers@example.com>\n\nThe table follows.\n");
  }
};

// The composer's recipient fields and subject, once it is open.
const std::string kComposerFields = R"JS(
  const composerFields = async () => {
    await composer();
    const value = (name) => composerField(name)?.value ?? null;
    return { to: value("To"), cc: value("Cc"), subject: value("Subject") };
  };
)JS";

TEST_F(ComposeLive, ReplyAllAndEditingAnotherClientsDraftFillTheRecipients) {
  const std::string account = test_account();
  const json replied = run(kPageHelpers + kComposerHelpers + kComposerFields + R"JS(
    await until(() => document.querySelector('[aria-label="Welcome to Quillmere"]'), "the welcome screens");
    await press("Skip");
    await window.__QUILLMERE__.invoke("add_account", { account: )JS" + account + R"JS( });
    await openRow("Lunch plans");
    (await until(() => document.querySelector('[aria-label="Message actions"] button[aria-label="More actions"]'), "More actions")).click();
    (await until(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Reply all")),
                 "Reply all in the menu")).click();
    return await composerFields();
  )JS");
  ASSERT_TRUE(replied.is_object());
  // A name's comma stays, quoted; the own address is left out.
  EXPECT_EQ(replied["to"], "Bob Stone <bob@example.net>, \"Doe, Jane\" <jane@example.org>");
  EXPECT_EQ(replied["cc"], "Cy <cy@example.org>");
  EXPECT_EQ(replied["subject"], "Re: Lunch plans");

  const json edited = run(kPageHelpers + kComposerHelpers + kComposerFields + R"JS(
    (await until(() => document.querySelector('nav[aria-label="Folders"] button[title="Drafts"]'), "the Drafts folder")).click();
    await openRow("Quarterly numbers");
    await press("Edit draft");
    return await composerFields();
  )JS");
  ASSERT_TRUE(edited.is_object());
  EXPECT_EQ(edited["to"], "Dee <dee@example.org>, eve@example.org");
  EXPECT_EQ(edited["cc"], "fay@example.org");
  EXPECT_EQ(edited["subject"], "Quarterly numbers");
}

}  // namespace
