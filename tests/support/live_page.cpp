/*
 * Builds the LivePage fixture. SetUp starts the private keyring bus and the virtual display before
 * GTK, opens the app page, and routes every page command to commands::dispatch with the fixture's
 * context. It then wires the encrypted store, session pool, sync engine and wakers into that
 * context as start-up does. The context is filled in only after the page opens, because the
 * dispatch lambda reads it when a command arrives. run executes a page script, test_account builds
 * the account JSON for the throwaway Dovecot, and two JS strings give helpers that page scripts
 * can prepend.
 */
#include "support/live_page.hpp"

#include <asio/post.hpp>

#include "store/store.hpp"
#include "support/keyring_session.hpp"
#include "support/plain_db.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

// WebKit runs inside the test's own process here: web_page.cpp gives UBSan
// the same suppressions the program gets.

namespace testing_support {

void LivePage::SetUp() {
  // Called first so the process's session-bus address points at the private bus before GTK or
  // WebKit reach the session bus.
  KeyringSession::get();
  VirtualDisplay::for_process();
  // Set before gtk_init_check so GTK starts no accessibility bridge.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  // ASSERT stops SetUp here when GTK cannot open the display, so window stays null.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  server = std::make_unique<Dovecot>();

  // The lambda captures this, so each command uses the context as it is when the command comes in,
  // not as it is now.
  const auto page = open_app_page([this](std::string name, const nlohmann::json& args, platform::PageAnswer answer) {
    commands::dispatch(context, name, args, commands::Reply(std::move(answer)));
  });
  window = page.window;
  view = page.view;

  // The same parts the program puts together at start-up.
  events = std::make_shared<platform::PageEvents>(view);
  state = std::make_shared<AppState>();
  // The database file lives in the test's temporary directory and is encrypted with the same
  // test_key the plain_db helpers use.
  state->db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), test_key));
  state->sessions = std::make_shared<sync::SessionPool>();
  auto engine = std::make_shared<sync::Engine>();
  // The engine posts its work on the runtime's event loop.
  engine->executor = runtime.context().get_executor();
  engine->events = events;
  state->engine = engine;
  state->outbox_waker = std::make_shared<platform::WakeSignal>();
  waker = std::make_unique<app::StateWaker>(state);
  // The context holds raw pointers; the fixture's owning members keep them alive for the whole
  // test.
  context.state = state.get();
  context.events = events.get();
  context.waker = waker.get();
  // start_task posts each task to the loop with no ordering. start_in_order posts through one
  // strand made here at SetUp, so its tasks run one at a time in the order given.
  context.start_task = [this](std::function<void()> task) { asio::post(runtime.context(), std::move(task)); };
  context.start_in_order = [order = runtime.new_strand()](std::function<void()> task) {
    asio::post(order, std::move(task));
  };
}

// The runtime is stopped before the window goes. The null check covers a SetUp that failed before
// the page opened.
void LivePage::TearDown() {
  runtime.stop();
  if (window) gtk_widget_destroy(window);
}

nlohmann::json LivePage::run(const std::string& body) {
  std::string error;
  // The script runs under the kWaitingScriptBoundSeconds bound. Any error text fails the test, but
  // the result is still returned so the test can go on.
  nlohmann::json result = run_page_script(view, body, &error, kWaitingScriptBoundSeconds);
  EXPECT_EQ(error, "");
  return result;
}

std::string LivePage::test_account(std::optional<std::uint16_t> smtp_port) const {
  nlohmann::json smtp = nullptr;
  if (smtp_port)
    smtp = {{"host", "127.0.0.1"}, {"port", *smtp_port}, {"security", "none"}, {"username", Dovecot::user}};
  return nlohmann::json{{"address", "test@example.com"},
                        {"displayName", "Test"},
                        {"password", Dovecot::password},
                        {"imap",
                         {{"host", "127.0.0.1"},
                          {"port", server->imap_port()},
                          {"security", "none"},
                          {"username", Dovecot::user}}},
                        {"smtp", smtp}}
      .dump();
}

// until polls every 100 ms for up to 180 s, and on timeout it names what it waited for and the
// dialog button's text. set calls the prototype's value setter and then fires input or change, the
// way typing does. field matches a label by text prefix and falls back to aria-label.
const std::string kPageHelpers = R"JS(
  // The bound holds on a loaded machine, as the program driver's does.
  const until = async (test, what) => {
    for (const end = Date.now() + 180000; Date.now() < end;) {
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

// Uses until from kPageHelpers, so it must come after them. composerField needs an exact trimmed
// label match, unlike field. openRow waits first for the row, then for the reading pane to show
// the subject.
const std::string kComposerHelpers = R"JS(
  const composer = async () =>
    await until(() => document.querySelector('section[aria-label="New message"]'), "the composer");
  const composerField = (name) => {
    const label = [...document.querySelectorAll('section[aria-label="New message"] label')]
      .find((l) => l.textContent.trim() === name);
    return label ? document.getElementById(label.htmlFor) : null;
  };
  const openRow = async (subject) => {
    const row = await until(() => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes(subject)),
                            subject + " in the list");
    row.click();
    await until(() => document.querySelector('article[aria-label="Message"]')?.textContent.includes(subject), subject + " open");
  };
)JS";

}  // namespace testing_support
