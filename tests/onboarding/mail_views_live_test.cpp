#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_table.hpp"
#include "db/bodies.hpp"
#include "db/queue.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "imap/connect.hpp"
#include "platform/runtime.hpp"
#include "support/commands_fixture.hpp"
#include "support/dovecot.hpp"
#include "support/live_page.hpp"
#include "support/virtual_display.hpp"
#include "support/web_page.hpp"
#include "sync/headers.hpp"
#include "sync/notifier.hpp"
#include "sync/session_pool.hpp"
#include "version.hpp"

// The mail views as a new user meets them, in the real engine: the built
// page in WebKitGTK over the real command handler and an encrypted store,
// with recording stand-ins for the wake-ups and events. No sync task runs:
// the test itself is the hand-over point, asking the queue what a sync round
// would carry out at a given time.

namespace {

using nlohmann::json;
using testing_support::Dovecot;

class MailViewsLive : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    testing_support::VirtualDisplay::for_process();
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // A user past the welcome screens and the notes on what is new.
    db::set_setting(conn, "onboarded", "yes");
    db::set_setting(conn, "seen_version", quillmere::version);
    // A body missing from the store would be fetched through the pool; the
    // tests store theirs.
    state.sessions = std::make_shared<sync::SessionPool>();
    context.state = &state;
    context.events = &events;
    context.waker = &waker;
    context.opener = &opener;
  }

  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }

  // Shows the page once the store holds what the test needs.
  void open() {
    const auto page = testing_support::open_app_page(
        [this](std::string name, const json& args, platform::PageAnswer answer) {
          commands::dispatch(context, name, args, commands::Reply(std::move(answer)));
        });
    window = page.window;
    view = page.view;
  }

  json run(const std::string& body) {
    std::string error;
    json result = testing_support::run_page_script(view, testing_support::kPageHelpers + kHelpers + body, &error,
                                                   testing_support::kWaitingScriptBoundSeconds);
    EXPECT_EQ(error, "");
    return result;
  }

  // The queued moves a sync round of the account would carry out at `when`
  // (opening the message also queues its \Seen flag, due at once).
  std::vector<std::int64_t> due_at(std::int64_t when) {
    std::vector<std::int64_t> ids;
    auto guard = db::lock(state);
    for (const db::Op& op : db::due_ops(*guard, account, when))
      if (op.kind == db::op_kind::move) ids.push_back(op.id);
    return ids;
  }

  // Waits are safety bounds for a hung page; nothing is measured.
  static inline const std::string kHelpers = R"JS(
    // The notice bar's text and its action's label ("" while none is shown).
    const bar = () => [...document.querySelectorAll("[role=status]")].find((e) => e.querySelector('[aria-label="Dismiss"]'));
    const notice = () => bar()?.firstChild.textContent ?? "";
    const action = () => (bar() ? [...bar().querySelectorAll("button")].map((b) => b.textContent).join(",") : "");
    const row = (subject) => [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes(subject));
    const key = (k, ctrlKey = false) =>
      window.dispatchEvent(new KeyboardEvent("keydown", { key: k, ctrlKey, bubbles: true, cancelable: true }));
    // Every command sent before it has been answered when this one is.
    const settled = () => window.__QUILLMERE__.invoke("list_accounts", {});
  )JS";

  commands::Context context;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
};

// The Undo notice of an archived message stays for the undo delay (10 s by
// default), so the move must not reach the server before it has gone:
// the last moment an Undo can be pressed still finds the move waiting, and
// once the notice has gone the shortcut does nothing and the wake-up's round
// hands the move over.
TEST_F(MailViewsLive, UndoIsOfferedExactlyWhileTheMoveWaitsForTheServer) {
  const std::int64_t id = add_message(account, inbox, {.date = now(), .subject = "Hotel booking"});
  parse::Body body;
  body.text = "The room is booked for two nights.";
  db::save_body(conn, id, body);
  open();

  const json archived = run(R"JS(
    (await until(() => row("Hotel booking"), "the message in the list")).click();
    await until(() => row("Hotel booking")?.getAttribute("aria-selected") === "true", "the selected row");
    const pressed = Date.now();
    key("Backspace");
    await until(() => notice().startsWith("1 message archived"), "the archive notice");
    return { pressed, notice: notice(), buttons: action() };
  )JS");
  EXPECT_EQ(archived["notice"], "1 message archived");
  EXPECT_EQ(archived["buttons"], "Undo,✕");
  std::vector<std::int64_t> queued = due_at(now() + 3600);
  ASSERT_EQ(queued.size(), 1u);
  const std::int64_t pressed = archived["pressed"].get<std::int64_t>() / 1000;
  // The notice appeared after the key press and lasts 10 s: a round at its
  // end, and a second later, still finds nothing to carry out.
  EXPECT_TRUE(due_at(pressed + 10 + 1).empty());

  const json undone = run(R"JS(
    key("z", true);
    await until(() => notice() === "Undone", "the Undo's answer");
    await until(() => row("Hotel booking"), "the message back in the list");
    return notice();
  )JS");
  EXPECT_EQ(undone, "Undone");
  EXPECT_EQ(where(id).folder, inbox);
  EXPECT_TRUE(due_at(now() + 3600).empty());

  // Archived again and left alone: the notice goes, Mod+Z no longer undoes,
  // and the round the wake-up starts carries the move out.
  waker.later.clear();
  run(R"JS(
    bar().querySelector('[aria-label="Dismiss"]').click();
    (await until(() => row("Hotel booking"), "the message in the list")).click();
    key("Backspace");
    await until(() => notice().startsWith("1 message archived"), "the archive notice");
  )JS");
  run(R"JS(await until(() => notice() === "", "the end of the archive notice");)JS");
  const json gone = run(R"JS(
    key("z", true);
    await settled();
    return { notice: notice(), listed: !!row("Hotel booking") };
  )JS");
  EXPECT_EQ(gone["notice"], "");
  EXPECT_EQ(gone["listed"], false);
  EXPECT_EQ(where(id).folder, archive);
  queued = due_at(now() + 3600);
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_EQ(waker.later.size(), 1u);
  EXPECT_EQ(due_at(now() + waker.later[0].second), queued);
}

// Folders nested on the server sit under their parents in the sidebar, each
// named by the last part of its path: the core's own folder step over a real
// Dovecot's LIST, with "/" and with every folder under "INBOX." and ".".
TEST_F(MailViewsLive, NestedServerFoldersSitUnderTheirParents) {
  testing_support::DovecotOptions slash;
  testing_support::DovecotOptions dotted;
  dotted.prefix = "INBOX.";
  dotted.separator = '.';
  struct Server {
    const char* address;
    testing_support::DovecotOptions options;
    std::string create;  // the folders, as doveadm names them
  };
  const Server servers[] = {
      {"slash@example.org", slash, "Travel Travel/2025 Travel/2025/Spring Receipts"},
      {"dotted@example.org", dotted, "INBOX.Travel INBOX.Travel.2025 INBOX.Travel.2025.Spring INBOX.Receipts"},
  };
  platform::Runtime rt{2};
  sync::SilentNotifier notifier;
  for (const Server& s : servers) {
    Dovecot server(s.options);
    server.doveadm(std::string("mailbox create -u ") + Dovecot::user + " " + s.create);
    const std::int64_t acc = add_account(s.address);
    imap::Session session = rt.block_on(imap::connect_with(
        ServerSettings{"127.0.0.1", server.imap_port(), Security::none, Dovecot::user},
        Secret::password(Dovecot::password)));
    rt.block_on(sync::sync_headers(state, acc, session, notifier));
  }
  open();

  std::ifstream axe_file(QM_SOURCE_DIR "/ui/node_modules/axe-core/axe.min.js");
  std::stringstream axe;
  axe << axe_file.rdbuf();
  ASSERT_FALSE(axe.str().empty());
  const json sidebar = run(axe.str() + "\n" + R"JS(
    const shown = {};
    for (const address of ["slash@example.org", "dotted@example.org"]) {
      const section = await until(() => document.querySelector(`section[aria-label="${address}"]`), address);
      [...section.querySelectorAll("button")].find((b) => b.textContent === "More").click();
      await until(() => section.textContent.includes("Spring"), "the unfolded folders of " + address);
      // Each entry as its name, two spaces for each step (1 rem) its icon
      // stands further in than the Inbox's.
      const buttons = [...section.querySelectorAll("li button")].filter((b) => b.title);
      const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
      const at = (b) => b.querySelector("svg").getBoundingClientRect().left;
      shown[address] = buttons.map((b) => "  ".repeat(Math.round((at(b) - at(buttons[0])) / rem)) + b.title);
    }
    // axe-core over the unfolded sidebar: serious and critical findings,
    // besides the theme's colour contrast, which the page's own browser tests
    // list apart.
    const found = await window.axe.run(document.querySelector('nav[aria-label="Folders"]'), { resultTypes: ["violations"] });
    shown.axe = found.violations
      .filter((v) => (v.impact === "serious" || v.impact === "critical") && v.id !== "color-contrast")
      .map((v) => v.id);
    return shown;
  )JS");
  const json expected = {"Inbox", "Drafts", "Sent", "Trash", "Junk", "Archive", "Receipts", "Travel", "  2025",
                         "    Spring"};
  EXPECT_EQ(sidebar["slash@example.org"], expected);
  EXPECT_EQ(sidebar["dotted@example.org"], expected);
  EXPECT_EQ(sidebar["axe"], json::array());
}

}  // namespace
