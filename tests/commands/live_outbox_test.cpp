#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "db/settings.hpp"
#include "lib/background.hpp"
#include "support/fake_smtp.hpp"
#include "support/live_page.hpp"

#include <webkit2/webkit2.h>

// The notices that ask the user to act on an outbox message, in the real
// engine over the real command handler and the real outbox worker: one
// message scheduled for tomorrow (queued before the page was started again),
// one whose server reply is lost after the final dot. Both notices stay for
// a minute and more, and each one's action still works then.

namespace {

using nlohmann::json;
using testing_support::FakeSmtp;
using testing_support::kComposerHelpers;
using testing_support::kPageHelpers;

class OutboxLive : public testing_support::LivePage {
 protected:
  void SetUp() override {
    LivePage::SetUp();
    testing_support::FakeSmtpOptions options;
    options.implicit_tls = true;
    options.drop_after_data = true;
    smtp = std::make_unique<FakeSmtp>(options);
    AccountSettings settings;
    settings.smtp = ServerSettings{"localhost", smtp->port(), Security::tls, FakeSmtp::user};
    {
      auto db = db::lock(*state);
      account = db::insert_account(*db, "test@example.com", "Test", "imap", settings);
      db::set_setting(*db, "onboarded", "yes");
    }
    auto context = app::outbox_context(state, runtime.context().get_executor(), events.get());
    context.duties.clear();
    context.smtp.tls.ca_file = smtp->ca_file();
    context.secret = [settings](std::int64_t) -> asio::awaitable<AccountSecret> {
      co_return AccountSecret{"test@example.com", settings, Secret::password(FakeSmtp::password)};
    };
    auto outbox = std::make_shared<smtp::Outbox>(std::move(context));
    asio::co_spawn(asio::make_strand(runtime.context()),
                   [outbox]() -> asio::awaitable<void> { co_await outbox->run(); }, asio::detached);
  }

  // Loads the page anew, as at the program's next start.
  void restart_page() {
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
    for (int i = 0; i < 600 && run("return window.beforeRestart === true || document.readyState !== 'complete';"); ++i)
      g_usleep(100000);
  }

  // Lets the page run for `seconds` of real time.
  void wait(int seconds) {
    for (; seconds > 0; seconds -= 20)
      run("await new Promise((r) => setTimeout(r, " + std::to_string(std::min(seconds, 20) * 1000) + "));");
  }

  std::unique_ptr<FakeSmtp> smtp;
  std::int64_t account = 0;
};

// The notice bar's text and its buttons, once it shows `text`.
const std::string kNotice = R"JS(
  const notice = async (text) => {
    const bar = await until(() => [...document.querySelectorAll("[role=status]")].find((s) => s.textContent.includes(text)),
                            "the notice " + text);
    return { text: bar.querySelector("span").textContent, buttons: [...bar.querySelectorAll("button")].map((b) => b.textContent) };
  };
  const composerFields = async (subject) => {
    const composer = await until(() => {
      const c = document.querySelector('section[aria-label="New message"]');
      return c && [...c.querySelectorAll("input")].some((i) => i.value === subject) ? c : null;
    }, "the composer with " + subject);
    const value = (name) => {
      const label = [...composer.querySelectorAll("label")].find((l) => l.textContent.trim() === name);
      return label ? document.getElementById(label.htmlFor).value : null;
    };
    return { to: value("To"), bcc: value("Bcc"), subject: value("Subject") };
  };
)JS";

TEST_F(OutboxLive, HeldAndScheduledMessagesStayWithinReach) {
  const std::string draft = [&] {
    json d = {{"accountId", account}, {"to", "Bob <bob@example.org>"}, {"subject", "Plans"},
              {"html", "<p>See you</p>"}, {"sendAt", std::time(nullptr) + 86400}};
    return d.dump();
  }();
  // Scheduled in an earlier run: the page started again finds it.
  run(R"JS(
    await window.__QUILLMERE__.invoke("send_message", { draft: )JS" + draft + R"JS( });
    window.beforeRestart = true;
  )JS");
  restart_page();
  const json first = run(kPageHelpers + kNotice + R"JS(return await notice("Scheduled for");)JS");
  ASSERT_TRUE(first.is_object());
  EXPECT_TRUE(first["text"].get<std::string>().starts_with("\"Plans\": Scheduled for ")) << first;
  EXPECT_EQ(first["buttons"], json({"Cancel", "✕"}));

  // Sent now; the server takes the whole message and its reply is lost.
  json now = {{"accountId", account}, {"to", "\"Lindqvist, Maya\" <maya@example.org>"}, {"bcc", "dan@example.org"},
              {"subject", "Invoice"}, {"html", "<p>Attached</p>"}, {"sendAt", 0}};
  const json held = run(kPageHelpers + kNotice + R"JS(
    await window.__QUILLMERE__.invoke("send_message", { draft: )JS" + now.dump() + R"JS( });
    return await notice("Invoice");
  )JS");
  ASSERT_TRUE(held.is_object());
  EXPECT_TRUE(held["text"].get<std::string>().starts_with("\"Invoice\": The message may already have been delivered"))
      << held;
  EXPECT_EQ(held["buttons"], json({"Open as draft", "✕"}));

  wait(60);
  const json still = run(kPageHelpers + kNotice + R"JS(
    const shown = await notice("Invoice");
    await press("Open as draft");
    return { shown, fields: await composerFields("Invoice") };
  )JS");
  ASSERT_TRUE(still.is_object());
  EXPECT_EQ(still["shown"], held);
  // The name's comma comes back quoted, so the reopened list still holds one person.
  EXPECT_EQ(still["fields"]["to"], "\"Lindqvist, Maya\" <maya@example.org>");
  EXPECT_EQ(still["fields"]["bcc"], "dan@example.org");

  // The scheduled message's notice comes back, and its Cancel still works.
  const json cancelled = run(kPageHelpers + kNotice + R"JS(
    const shown = await notice("Scheduled for");
    await press("Cancel");
    return { shown, fields: await composerFields("Plans") };
  )JS");
  ASSERT_TRUE(cancelled.is_object());
  EXPECT_EQ(cancelled["shown"], first);
  EXPECT_EQ(cancelled["fields"]["to"], "Bob <bob@example.org>");

  EXPECT_TRUE(db::list_outbox(*db::lock(*state)).empty());
  EXPECT_EQ(smtp->messages().size(), 1u);
  EXPECT_EQ(smtp->messages()[0].recipients, (std::vector<std::string>{"maya@example.org", "dan@example.org"}));
}

// Two messages scheduled from the composer in the running page: each one's
// notice names it, and the Cancel of the notice shown takes back the message
// it names and no other.
TEST_F(OutboxLive, EachScheduledMessagesNoticeNamesItsMessage) {
  run("window.beforeRestart = true;");
  restart_page();
  const json shown = run(kPageHelpers + kComposerHelpers + kNotice + R"JS(
    const schedule = async (to, subject) => {
      await press("New mail");
      await composer();
      set(composerField("To"), to);
      set(composerField("Subject"), subject);
      await press("Send later");
      (await until(() => [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Tomorrow at 8:00")),
                   "Tomorrow at 8:00")).click();
      await until(() => !document.querySelector('section[aria-label="New message"]'), "the composer closed");
      return await notice(subject);
    };
    const budget = await schedule("ann@example.org", "Budget for March");
    const party = await schedule("bob@example.org", "Party on Friday");
    await press("Cancel");
    return { budget, party, fields: await composerFields("Party on Friday") };
  )JS");
  ASSERT_TRUE(shown.is_object()) << shown;
  EXPECT_TRUE(shown["budget"]["text"].get<std::string>().starts_with("\"Budget for March\": Scheduled for ")) << shown;
  EXPECT_TRUE(shown["party"]["text"].get<std::string>().starts_with("\"Party on Friday\": Scheduled for ")) << shown;
  EXPECT_EQ(shown["party"]["buttons"], json({"Cancel", "✕"}));
  EXPECT_EQ(shown["fields"]["to"], "bob@example.org");

  // The other one is still scheduled, and its notice is back.
  const auto queued = db::list_outbox(*db::lock(*state));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].subject, "Budget for March");
  const json back = run(kPageHelpers + kNotice + R"JS(return await notice("Scheduled for");)JS");
  EXPECT_EQ(back, shown["budget"]);
  EXPECT_TRUE(smtp->messages().empty());
}

}  // namespace
