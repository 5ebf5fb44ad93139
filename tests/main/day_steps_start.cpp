#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "main/day_steps.hpp"
#include "support/day_page.hpp"

// Step 1: the first start with no data. The welcome screens lead to the
// add-account form; a wrong password is refused with its error and adds
// nothing, the right one adds the account, and the first sync's progress
// and its mail reach the window.

namespace {

using day_page::choose;
using day_page::form_field;
using nlohmann::json;
using testing_support::AppDriver;
using testing_support::Dovecot;

}  // namespace

void first_start(Day& day) {
  start_program(day);
  AppDriver& app = *day.app;
  // Every progress record the core sends the page from now on.
  app.eval(R"JS(
    window.__dayProgress = [];
    window.__QUILLMERE__.listen("sync-progress", (e) => window.__dayProgress.push(e.payload));
  )JS");

  app.wait_for("!!document.querySelector('[aria-label=\"Welcome to Quillmere\"]')", "the welcome screens");
  app.click_button("Get started");
  app.click_button("Other mail account");

  app.fill(form_field(app, "Email address"), Dovecot::user);
  app.fill(form_field(app, "Incoming server (IMAP)"), "127.0.0.1");
  choose(app, form_field(app, "Incoming server (IMAP) encryption"), "tls");
  app.fill(form_field(app, "Incoming server (IMAP) port"), std::to_string(day.servers.imap.imaps_port()));
  app.fill(form_field(app, "Outgoing server (SMTP)"), "127.0.0.1");
  choose(app, form_field(app, "Outgoing server (SMTP) encryption"), "starttls");
  app.fill(form_field(app, "Outgoing server (SMTP) port"), std::to_string(day.servers.smtp.port()));
  app.fill(form_field(app, "Password"), "not-the-password");
  app.click("[role=dialog] form button[type=submit]");

  // The refusal: the server's answer in the form, and nothing added.
  app.wait_for("!!document.querySelector('[role=dialog] [role=alert]')?.textContent.trim()", "the refusal");
  const json refused = app.eval(R"JS(
    return {
      text: document.querySelector("[role=dialog] [role=alert]").textContent,
      accounts: await window.__QUILLMERE__.invoke("list_accounts"),
    };
  )JS");
  EXPECT_NE(refused["text"].get<std::string>(), "");
  EXPECT_EQ(refused["accounts"], json::array());
  EXPECT_EQ(day.servers.imap.logins(Dovecot::user), 0) << day.servers.imap.log();
  end_step(day, 1, "wrong-password");

  app.fill(form_field(app, "Password"), Dovecot::password);
  app.click("[role=dialog] form button[type=submit]");
  app.wait_for("document.querySelector('[role=group][aria-label^=\"Step \"]')?.getAttribute('aria-label') === "
               "'Step 3 of 4: Look'",
               "the Look step");
  app.click("label:has(input[name=\"usage_stats\"][value=\"off\"])");
  app.click_button("Continue");
  app.click_button("Open my inbox");
  app.wait_for("!document.querySelector('[aria-label=\"Welcome to Quillmere\"]')", "the end of the welcome screens");

  // The first sync: its progress reached the page, it ended up to date, and
  // the inbox's newest mail is in the list.
  app.wait_for("window.__dayProgress.some((p) => p.phase === 'idle')", "the end of the first sync");
  const json progress = app.eval("return window.__dayProgress;");
  bool counted = false;
  for (const json& p : progress)
    if (p["phase"] == "headers" && p["total"].get<long>() > 0) counted = true;
  EXPECT_TRUE(counted) << progress.dump();
  app.wait_for("[...document.querySelectorAll('nav[aria-label=Folders] *')].some((e) => e.textContent === 'Up to date')",
               "\"Up to date\" in the sidebar");
  app.wait_for("document.querySelectorAll('[role=option]').length > 0", "mail in the list");

  const json state = app.eval(R"JS(
    const accounts = await window.__QUILLMERE__.invoke("list_accounts");
    const folders = await window.__QUILLMERE__.invoke("list_folders");
    const inbox = folders.find((f) => f.role === "inbox");
    const page = await window.__QUILLMERE__.invoke("list_messages", { folderId: inbox.id, focused: null, limit: 1000, offset: 0, only: null });
    return {
      accounts, unread: inbox.unread, listed: page.length,
      rows: [...document.querySelectorAll("[role=option]")].map((o) => o.textContent),
    };
  )JS");
  ASSERT_EQ(state["accounts"].size(), 1u) << state.dump();
  EXPECT_EQ(state["accounts"][0]["address"], Dovecot::user);
  day.account_id = state["accounts"][0]["id"];
  EXPECT_EQ(state["unread"], day.servers.mail.unread_inbox_count());
  EXPECT_EQ(state["listed"], day.servers.mail.inbox_count());
  EXPECT_GE(day.servers.imap.logins(Dovecot::user, 1), 1);
  end_step(day, 1, "first-sync");
}
