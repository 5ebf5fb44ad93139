#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/post.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_table.hpp"
#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "app/app_state.hpp"
#include "lib/background.hpp"
#include "platform/runtime.hpp"
#include "platform/web_view.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/keyring_session.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

// A new user's first minutes in the real engine: the built page in WebKitGTK,
// the real command handler over an encrypted store, the system keyring of a
// private session and a throwaway Dovecot. The welcome screens lead to the
// add-account dialog; a wrong password is refused by the server, the right
// one adds the account, and the first sync's mail appears in the list.

namespace {

using nlohmann::json;
using testing_support::Dovecot;

constexpr const char* kSubject = "Welcome aboard";

class FirstAccountLive : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::KeyringSession::get();
    testing_support::VirtualDisplay::for_process();
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    server = std::make_unique<Dovecot>();
    server->deliver(Dovecot::user, "INBOX",
                    "From: Ann <ann@example.org>\nTo: test@example.com\nSubject: " + std::string(kSubject) +
                        "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <first@example.org>\n\nHello.\n");

    const auto page = testing_support::open_app_page(
        [this](std::string name, const json& args, platform::PageAnswer answer) {
          commands::dispatch(context, name, args, commands::Reply(std::move(answer)));
        });
    window = page.window;
    view = page.view;

    // The same parts the program puts together at start-up.
    events = std::make_shared<platform::PageEvents>(view);
    state = std::make_shared<AppState>();
    state->db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), testing_support::test_key));
    state->sessions = std::make_shared<sync::SessionPool>();
    auto engine = std::make_shared<sync::Engine>();
    engine->executor = runtime.context().get_executor();
    engine->events = events;
    state->engine = engine;
    state->outbox_waker = std::make_shared<platform::WakeSignal>();
    waker = std::make_unique<app::StateWaker>(state);
    context.state = state.get();
    context.events = events.get();
    context.waker = waker.get();
    context.start_task = [this](std::function<void()> task) { asio::post(runtime.context(), std::move(task)); };
  }

  void TearDown() override {
    runtime.stop();
    if (window) gtk_widget_destroy(window);
  }

  json run(const std::string& body) {
    std::string error;
    json result = testing_support::run_page_script(view, body, &error);
    EXPECT_EQ(error, "");
    return result;
  }

  testing_support::TempDir dir;
  std::unique_ptr<Dovecot> server;
  platform::Runtime runtime;
  std::shared_ptr<platform::PageEvents> events;
  std::shared_ptr<AppState> state;
  std::unique_ptr<app::StateWaker> waker;
  commands::Context context;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

// Helpers of the page scripts below: waits with a safety bound, buttons by
// their text, and typing the way a user's input reaches the page.
const std::string kPageHelpers = R"JS(
  const until = async (test, what) => {
    for (let i = 0; i < 400; i++) {
      const found = test();
      if (found) return found;
      await new Promise((r) => setTimeout(r, 100));
    }
    const submit = document.querySelector("[role=dialog] button[type=submit]");
    throw new Error("never came: " + what + (submit ? " (the dialog's button reads " + submit.textContent + ")" : ""));
  };
  const button = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(text));
  const press = async (text) => (await until(() => button(text), text)).click();
  const set = (element, value) => {
    const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };
  const field = (name) => {
    const label = [...document.querySelectorAll("[role=dialog] form label")].find((l) => l.textContent.startsWith(name));
    return label ? document.getElementById(label.htmlFor) : document.querySelector(`[role=dialog] form [aria-label="${name}"]`);
  };
  // The dialog's own submit button (the empty reading pane behind has an "Add account" too).
  const submit = () => document.querySelector("[role=dialog] form button[type=submit]").click();
  const step = () => document.querySelector('[role=group][aria-label^="Step "]')?.getAttribute("aria-label");
)JS";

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
