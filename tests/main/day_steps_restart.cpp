#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "app/secrets.hpp"
#include "main/day_steps.hpp"
#include "store/store.hpp"

// Step 6: the appearance settings take effect at once. Step 7: the program
// killed while a reply is being typed comes back with the same account,
// folders and the draft's text; a clean quit and a later start sync nothing
// twice and leave the outbox empty.

namespace {

using nlohmann::json;
using testing_support::AppDriver;
using testing_support::Dovecot;

// What the page shows of the open message's date: the part of its "to …"
// line after the last " · ". The line holds the names in elements of their
// own, so it is the innermost element whose text is the whole line.
constexpr const char* kDetailTime = R"JS(
  (() => {
    const isLine = (e) => /^to .+ · /.test(e.textContent ?? "");
    const line = [...document.querySelectorAll("*")].find(
      (e) => isLine(e) && ![...e.children].some(isLine));
    return line ? line.textContent.split(" · ").pop() : null;
  })()
)JS";

// Marks the first list row whose text holds `text` and answers its selector.
std::string row_with(AppDriver& app, const std::string& text) {
  app.wait_for("(() => { const o = [...document.querySelectorAll('[role=option]')].find((o) => o.textContent.includes(" +
                   json(text).dump() + ")); if (o) o.dataset.dayRow = '1'; return !!o; })()",
               "the row of " + text);
  const std::string css = "[data-day-row=\"1\"]";
  return css;
}

void open_message(AppDriver& app, const std::string& subject) {
  app.eval("document.querySelectorAll('[data-day-row]').forEach((e) => delete e.dataset.dayRow);");
  app.click(row_with(app, subject));
  app.wait_for("[...document.querySelectorAll('h1, h2')].some((h) => h.textContent.includes(" + json(subject).dump() +
                   "))",
               "the reading pane of " + subject);
}

// The account, its folders with their unread counts, and the local drafts,
// as the page reads them.
json page_state(AppDriver& app) {
  return app.eval(R"JS(
    const invoke = window.__QUILLMERE__.invoke;
    const accounts = await invoke("list_accounts");
    const folders = (await invoke("list_folders")).map((f) => ({ id: f.id, name: f.name, role: f.role, unread: f.unread }));
    const drafts = (await invoke("list_drafts")).map((d) => ({ id: d.id, accountId: d.accountId, html: JSON.parse(d.content).html }));
    return { accounts: accounts.map((a) => ({ id: a.id, address: a.address })), folders, drafts };
  )JS");
}

// The text of an HTML fragment, as the page reads it.
std::string text_of(AppDriver& app, const std::string& html) {
  return app.eval("const d = new DOMParser().parseFromString(" + json(html).dump() +
                  ", 'text/html'); return d.body.textContent;");
}

// Per folder path: the placements with a UID, and how many distinct UIDs.
struct Stored {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> folders;
  std::int64_t messages = 0;
  std::int64_t outbox = 0;
};

Stored stored(const Day& day) {
  const std::string path = day_database(day).string();
  db::Connection conn = store::open(path, database_key(path));
  Stored out;
  db::Statement folders = conn.prepare(
      "SELECT f.path, count(mf.uid), count(DISTINCT mf.uid) FROM folders f "
      "LEFT JOIN message_folders mf ON mf.folder_id = f.id GROUP BY f.id");
  while (folders.step()) out.folders[folders.text(0)] = {folders.int64(1), folders.int64(2)};
  db::Statement messages = conn.prepare("SELECT count(*) FROM messages");
  messages.expect_row();
  out.messages = messages.int64(0);
  db::Statement outbox = conn.prepare("SELECT count(*) FROM outbox");
  outbox.expect_row();
  out.outbox = outbox.int64(0);
  return out;
}

std::int64_t messages_on_server(Day& day, const std::string& folder) {
  const std::string out =
      day.servers.imap.doveadm("mailbox status -u " + std::string(Dovecot::user) + " messages '" + folder + "'");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("messages=([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

void wait_until_synced(AppDriver& app) {
  app.wait_for("[...document.querySelectorAll('nav[aria-label=Folders] *')].some((e) => e.textContent === 'Up to date')",
               "\"Up to date\" in the sidebar");
}

}  // namespace

void change_settings(Day& day) {
  AppDriver& app = *day.app;
  const std::int64_t inbox_before = messages_on_server(day, "INBOX");
  open_message(app, day.servers.mail.reply_subject);
  const json before = app.eval(std::string("return { time: ") + kDetailTime +
                               ", background: getComputedStyle(document.body).backgroundColor,"
                               " size: getComputedStyle(document.documentElement).getPropertyValue('--text-size').trim() };");
  ASSERT_TRUE(before["time"].is_string()) << before.dump();
  EXPECT_FALSE(std::regex_search(before["time"].get<std::string>(), std::regex("AM|PM"))) << before.dump();

  app.click("button[aria-label=\"Settings\"]");
  app.click_button("Appearance", "[role=dialog]");
  app.click_text("[role=dialog] [role=radio]", "Dark");
  app.wait_for("document.documentElement.getAttribute('data-theme') === 'dark'", "the dark theme");
  app.click_text("[role=dialog] [role=radio]", "Larger");
  app.wait_for("getComputedStyle(document.documentElement).getPropertyValue('--text-size').trim() === '17px'",
               "the larger text");
  app.click_text("[role=dialog] [role=radio]", "AM / PM");
  app.wait_for("document.querySelector('[role=dialog] [role=radio][aria-checked=true]:not(:empty)') &&"
               " [...document.querySelectorAll('[role=dialog] [role=radio][aria-checked=true]')]"
               ".some((r) => r.textContent.startsWith('AM / PM'))",
               "the AM / PM clock chosen");
  end_step(day, 6, "settings");
  app.press("Escape");
  app.wait_for("!document.querySelector('[role=dialog]')", "the settings closed");

  const json after = app.eval(std::string("return { time: ") + kDetailTime +
                              ", background: getComputedStyle(document.body).backgroundColor,"
                              " settings: await Promise.all(['theme', 'text_size', 'time_format'].map("
                              "(k) => window.__QUILLMERE__.invoke('get_setting', { key: k }))) };");
  EXPECT_NE(after["background"], before["background"]) << after.dump();
  ASSERT_TRUE(after["time"].is_string()) << after.dump();
  EXPECT_TRUE(std::regex_search(after["time"].get<std::string>(), std::regex("[0-9]{1,2}:[0-9]{2} (AM|PM)$")))
      << after.dump();
  EXPECT_EQ(after["settings"], json::array({"dark", "17", "12"}));
  // Settings remove nothing: the account and the server's mail are all there.
  EXPECT_EQ(page_state(app)["accounts"].size(), 1u);
  EXPECT_EQ(messages_on_server(day, "INBOX"), inbox_before);
  end_step(day, 6, "settings-applied");
}

void kill_and_restart(Day& day) {
  const std::string saved_part = "Clause 4 looks fine to me. ";
  const std::string last_part = "One question about the deposit";
  {
    AppDriver& app = *day.app;
    open_message(app, day.servers.mail.reply_subject);
    // Reply goes to the quick reply under the message; its formatting
    // button opens the full composer, whose drafts are saved as they are typed.
    app.click("button[aria-label=\"Reply\"]");
    app.click("button[aria-label=\"Signature and formatting\"]");
    const std::string editor = "[role=textbox][aria-label=\"Message\"]";
    app.click(editor);
    app.wait_for("document.activeElement?.closest('[role=textbox]') !== null", "the composer's focus");
    app.type(saved_part);
    // The draft as saved by the composer's autosave, found through the store.
    app.wait_for("(await window.__QUILLMERE__.invoke('list_drafts')).some((d) => d.content.includes(" +
                     json("Clause 4 looks fine").dump() + "))",
        "the draft saved by autosave");
    end_step(day, 7, "reply-typed");
    // Typed within the last moments before the end: this part may be lost.
    app.type(last_part);
  }
  const json before = page_state(*day.app);
  day.app->kill_hard();

  start_program(day);
  AppDriver& app = *day.app;
  wait_until_synced(app);
  const json after = page_state(app);
  EXPECT_EQ(after["accounts"], before["accounts"]);
  EXPECT_EQ(after["folders"], before["folders"]);
  std::string draft_text;
  for (const json& d : after["drafts"]) {
    const std::string text = text_of(app, d["html"].get<std::string>());
    if (text.find("Clause 4") != std::string::npos) draft_text = text;
  }
  // Everything typed up to the saved part is back; of the last part at most
  // a beginning.
  EXPECT_EQ(draft_text.rfind(saved_part.substr(0, saved_part.size() - 1), 0), 0u) << draft_text;
  EXPECT_EQ((saved_part + last_part).rfind(draft_text, 0), 0u) << draft_text;

  // The draft opens from the Drafts folder in the composer with that text.
  app.click_text("nav[aria-label=Folders] button", "Drafts");
  app.eval("document.querySelectorAll('[data-day-row]').forEach((e) => delete e.dataset.dayRow);");
  app.click(row_with(app, "Clause 4"));
  app.wait_for("(document.querySelector('[role=textbox][aria-label=\"Message\"]')?.textContent ?? '').startsWith(" +
                   json("Clause 4 looks fine to me.").dump() + ")",
               "the draft's text in the composer");
  end_step(day, 7, "after-crash");
  app.press("Escape");

  // A clean quit and a start: nothing is stored twice, the outbox is empty.
  // Each folder holds the server's messages once each (the draft may have
  // reached the server's Drafts in between and come back from there).
  ASSERT_EQ(app.quit(), 0) << app.output();
  const auto check = [&day](const Stored& now) {
    std::int64_t placed = 0;
    for (const auto& [path, counts] : now.folders) {
      EXPECT_EQ(counts.first, counts.second) << path;
      EXPECT_EQ(counts.first, messages_on_server(day, path)) << path;
      placed += counts.first;
    }
    EXPECT_EQ(now.messages, placed);
    EXPECT_EQ(now.outbox, 0);
  };
  const Stored first = stored(day);
  check(first);
  start_program(day);
  wait_until_synced(*day.app);
  end_step(day, 7, "started-again");
  ASSERT_EQ(day.app->quit(), 0) << day.app->output();
  const Stored second = stored(day);
  check(second);
  for (const char* path : {"INBOX", "Archive"}) EXPECT_EQ(second.folders.at(path), first.folders.at(path)) << path;
}
