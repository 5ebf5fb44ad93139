// A person's day in the real program, timed: the program under a private X
// server and the tests' private session bus (with gnome-keyring), against a
// throwaway Dovecot filled with a day of mail, the capturing SMTP server and
// a counting HTTPS server (tests/support/day_servers.hpp), driven through its
// driver socket with real pointer and key events.
//
// Each step is timed in the page: from performance.now() when the action's
// input event reaches the page (the event's own timeStamp carries the
// synthesized event's X time, not the page's clock) to two animation frames
// after its result appeared, so the result has been drawn. Targets, each at most 300 ms:
//   day_1_get_started_ms     the welcome's "Get started" to the choice of account
//   day_1_account_form_ms    "Other mail account" to the add-account form
//   day_1_continue_ms        the Look step's "Continue" to the last step
//   day_1_open_inbox_ms      "Open my inbox" to the welcome screens gone
//   day_2_search_ms          the last key of a search to its results
//   day_2_filter_ms          the "Has attachment" filter to its one result
//   day_2_open_html_ms       a newsletter's row to the message in its frame
//   day_2_show_images_ms     "Show images" to the remote picture drawn
//   day_2_open_warning_ms    the look-alike's row to its warning banner
//   day_3_reply_ms           "Reply" to the reply field ready for typing
//   day_3_undo_ms            the sending notice's Undo to the reply back in the composer
//   day_3_new_mail_ms        "New mail" to the empty composer
//   day_4_open_ms            a plain message's row to the message shown
//   day_4_move_ms            "Move to" a folder to the message gone and the notice shown
//   day_4_undo_move_ms       the notice's Undo to "Undone"
//   day_4_delete_ms          "Delete" to the message gone
//   day_4_flag_ms            "Flag" to the flag shown
//   day_4_block_ms           "Block sender" to its notice
//   day_5_unsubscribe_ms     the one-click "Unsubscribe" to its notice (the
//                            request to the loopback server included)
// Printed as information only: adding the account and the first sync
// (bounded by the server) and
// sending (bounded by the undo delay and the SMTP server).
//   day_memory_growth        the memory of the program and its web and
//                            network processes (every page frame once) after
//                            the scenario against after the first drawing of
//                            the synced mailbox; at most 1.2x
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app_driver.hpp"
#include "support/day_page.hpp"
#include "support/day_servers.hpp"
#include "support/keyring_session.hpp"
#include "support/process_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

using day_page::js;
using testing_support::AppDriver;
using testing_support::DayServers;

constexpr double kGoalMs = 300.0;

struct Line {
  std::string name;
  double value;
};
std::vector<Line> lines;

// Arms the page's timer: the next trusted pointer press or key press starts
// it; the first animation frame after that in which `condition` holds, plus
// two frames, ends it.
void arm(AppDriver& app, const std::string& condition) {
  day_page::eval(app, R"JS(
    const t = { start: null, end: null };
    window.__qmTimer = t;
    const mark = (e) => { if (e.isTrusted && t.end === null) t.start = performance.now(); };
    addEventListener('mousedown', mark, true);
    addEventListener('keydown', mark, true);
    const done = () => {
      t.end = performance.now();
      removeEventListener('mousedown', mark, true);
      removeEventListener('keydown', mark, true);
    };
    const tick = () => {
      if (t.start !== null && ()JS" + condition + R"JS()) {
        requestAnimationFrame(() => requestAnimationFrame(done));
        return;
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return true;)JS");
}

// The time the armed timer measured, once it has ended.
double measured(AppDriver& app, const std::string& what) {
  app.wait_for("window.__qmTimer && window.__qmTimer.end !== null", what);
  const auto t = app.eval("return window.__qmTimer;");
  return t["end"].get<double>() - t["start"].get<double>();
}

void timed(AppDriver& app, const std::string& name, const std::string& condition, const std::function<void()>& action) {
  arm(app, condition);
  action();
  const double ms = measured(app, name);
  lines.push_back({name, ms});
  std::printf("%s: %.1f ms\n", name.c_str(), ms);
  std::fflush(stdout);
}

// Puts the message's row into the list through the search box (untimed)
// and answers a CSS selector for it.
std::string row_of(AppDriver& app, const std::string& subject) {
  std::string words;
  for (char c : subject) words += std::isalnum(static_cast<unsigned char>(c)) ? c : ' ';
  day_page::search(app, words);
  day_page::wait(app, "qmRows().some((r) => qmSubject(r) === " + js(subject) + ")", "a row for " + subject);
  // The list may still show the rows from before the search: give the
  // search time to answer, so the row is not replaced under the pointer.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return "#" + day_page::eval(app, "return qmRows().find((r) => qmSubject(r) === " + js(subject) + ").id;").get<std::string>();
}

void open_timed(AppDriver& app, const std::string& name, const std::string& subject, const std::string& also = "true") {
  const std::string row = row_of(app, subject);
  timed(app, name, "qmOpenSubject() === " + js(subject) + " && " + also, [&] { app.click(row); });
}

// Opens the message (untimed) and answers its row's selector.
std::string open_untimed(AppDriver& app, const std::string& subject) {
  day_page::open_message(app, subject);
  return "#" + day_page::eval(app, "return qmRows().find((r) => qmSubject(r) === " + js(subject) + ").id;").get<std::string>();
}

// Fills the add-account form for the day's servers, untimed. Each field is
// found by its label and set the way the page's own input events set it; a
// drop-down through its change event (WebKitGTK draws a <select>'s list as a
// native menu outside the page).
void fill_account_form(AppDriver& app, const DayServers& servers) {
  using testing_support::Dovecot;
  const nlohmann::json values = {
      {"Email address", Dovecot::user},
      {"Incoming server (IMAP)", "127.0.0.1"},
      {"Incoming server (IMAP) encryption", "tls"},
      {"Incoming server (IMAP) port", std::to_string(servers.imap.imaps_port())},
      {"Outgoing server (SMTP)", "127.0.0.1"},
      {"Outgoing server (SMTP) encryption", "starttls"},
      {"Outgoing server (SMTP) port", std::to_string(servers.smtp.port())},
      {"Password", Dovecot::password}};
  day_page::eval(app, "const values = " + values.dump() + R"JS(;
    const labels = [...document.querySelectorAll('[role=dialog] form label')];
    for (const [name, value] of Object.entries(values)) {
      const label = labels.find((l) => l.textContent.trim() === name)
        ?? labels.find((l) => l.textContent.startsWith(name));
      const e = label ? document.getElementById(label.htmlFor)
        : document.querySelector(`[role=dialog] form [aria-label="${name}"]`);
      if (!e) throw new Error('no field ' + name);
      const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, value);
      e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    }
    return true;)JS");
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  testing_support::KeyringSession::get();
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
  DayServers servers;
  const auto& mail = servers.mail;

  AppDriver app(home.path(), {"SSL_CERT_FILE=" + servers.ca_bundle()});
  app.trust(servers.web);
  const bench_support::Usage started = bench_support::family_usage(app.pid());

  // Step 1: the welcome screens and the add-account form as a new user goes
  // through them; the account check and the first sync until the inbox is
  // drawn are information (the server bounds them).
  app.wait_for("!!document.querySelector('[aria-label=\"Welcome to Quillmere\"]')", "the welcome screens");
  timed(app, "day_1_get_started_ms", "qmShown('button').some((b) => qmName(b).startsWith('Other mail account'))",
        [&] { app.click_button("Get started"); });
  timed(app, "day_1_account_form_ms", "document.querySelector('[role=dialog] form input') !== null",
        [&] { app.click_button("Other mail account"); });
  fill_account_form(app, servers);
  const auto sync_start = std::chrono::steady_clock::now();
  app.click("[role=dialog] form button[type=submit]");
  app.wait_for("document.querySelector('[role=group][aria-label^=\"Step \"]')?.getAttribute('aria-label') === "
               "'Step 3 of 4: Look'",
               "the Look step");
  const double account_check = ms_since(sync_start);
  app.click("label:has(input[name=\"usage_stats\"][value=\"off\"])");
  timed(app, "day_1_continue_ms", "qmShown('button').some((b) => qmName(b).startsWith('Open my inbox'))",
        [&] { app.click_button("Continue"); });
  timed(app, "day_1_open_inbox_ms", "!document.querySelector('[aria-label=\"Welcome to Quillmere\"]')",
        [&] { app.click_button("Open my inbox"); });
  day_page::wait(app, "qmRows().length > 0", "the synced inbox");
  const double first_sync = ms_since(sync_start);
  // Every message in, so later steps do not race the first sync.
  day_page::search(app, mail.search_word, static_cast<int>(mail.search_hits));
  day_page::clear_search(app);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const bench_support::Usage drawn = bench_support::family_usage(app.pid());

  // Step 2.
  day_page::search(app, mail.search_word + "x", 0);
  timed(app, "day_2_search_ms", "qmRows().length === " + std::to_string(mail.search_hits), [&] { app.press("BackSpace"); });
  day_page::search(app, "venue", 3);
  timed(app, "day_2_filter_ms", "qmRows().length === 1", [&] { day_page::click_button(app, "Has attachment"); });
  day_page::click_button(app, "Has attachment");
  open_timed(app, "day_2_open_html_ms", mail.newsletter_subject,
             "qmFrame() !== null && qmFrame().readyState === 'complete' && qmFrame().body.textContent.includes('harbour')");
  timed(app, "day_2_show_images_ms", "[...qmFrame().images].some((i) => i.complete && i.naturalWidth > 0)",
        [&] { day_page::click_button(app, "Show images"); });
  open_timed(app, "day_2_open_warning_ms", mail.lookalike_subject,
             "document.querySelector('article[aria-label=\"Message\"] [role=\"alert\"]') !== null");

  // Step 3.
  open_untimed(app, mail.reply_subject);
  timed(app, "day_3_reply_ms", "document.activeElement?.id === 'quick-reply'",
        [&] { day_page::click_button(app, "Reply"); });
  day_page::type_into(app, "#quick-reply", "Clause 4 is fine.");
  day_page::click_named(app, "article[aria-label=\"Message\"] button", "Send");
  day_page::wait(app, "qmShown('[role=\"status\"] button', 'Undo').length > 0", "the sending notice");
  timed(app, "day_3_undo_ms", "document.querySelector('section[aria-label=\"New message\"]') !== null",
        [&] { day_page::click_button(app, "Undo"); });
  const auto send_start = std::chrono::steady_clock::now();
  day_page::click_named(app, "section[aria-label=\"New message\"] button", "Send");
  const bool sent = DayServers::eventually([&] { return !servers.smtp.messages().empty(); });
  const double sending = ms_since(send_start);
  day_page::clear_search(app);
  timed(app, "day_3_new_mail_ms", "document.querySelector('section[aria-label=\"New message\"] [role=\"textbox\"]') !== null",
        [&] { day_page::click_button(app, "New mail"); });
  day_page::click_button(app, "Discard draft");

  // Step 4.
  open_timed(app, "day_4_open_ms", mail.move_subject);
  day_page::click_button(app, "More actions");
  day_page::click_named(app, "[role=\"menu\"] [role=\"menuitem\"]", "Move to");
  timed(app, "day_4_move_ms",
        "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('moved')) && qmOpenSubject() !== " +
            js(mail.move_subject),
        [&] { day_page::click_named(app, "[role=\"menu\"] [role=\"menuitem\"]", testing_support::DayMail::project_folder); });
  timed(app, "day_4_undo_move_ms", "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('Undone'))",
        [&] { day_page::click_button(app, "Undo"); });
  {
    const std::string row = open_untimed(app, mail.delete_subject);
    timed(app, "day_4_delete_ms", "qmOpenSubject() !== " + js(mail.delete_subject) + " && !document.querySelector(" +
                                      js(row) + ")",
          [&] { day_page::click_button(app, "Delete"); });
  }
  {
    open_untimed(app, mail.flag_subject);
    day_page::click_button(app, "More actions");
    timed(app, "day_4_flag_ms", "qmShown('[role=\"toolbar\"][aria-label=\"Message actions\"] button', 'Remove flag').length === 1",
          [&] { day_page::click_named(app, "[role=\"menu\"] [role=\"menuitem\"]", "Flag"); });
  }
  {
    open_untimed(app, mail.block_subject);
    day_page::click_button(app, "More actions");
    timed(app, "day_4_block_ms", "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('Blocked'))",
          [&] { day_page::click_named(app, "[role=\"menu\"] [role=\"menuitem\"]", "Block sender"); });
  }

  // Step 5.
  {
    open_untimed(app, mail.list_subject);
    day_page::click_button(app, "Unsubscribe");
    day_page::wait(app, "qmShown('article[aria-label=\"Message\"] button', 'Cancel').length === 1", "the question");
    timed(app, "day_5_unsubscribe_ms",
          "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('Unsubscribe request sent'))",
          [&] { day_page::click_button(app, "Unsubscribe"); });
  }
  day_page::clear_search(app);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const bench_support::Usage after = bench_support::family_usage(app.pid());

  std::printf("adding the account, from its form's submit to the next step: %.0f ms (information: bounded by the server)\n",
              account_check);
  std::printf("first sync of %zu messages, from the form's submit to the inbox drawn: %.0f ms (information: bounded by"
              " the server)\n",
              mail.messages.size(), first_sync);
  std::printf("sending, from Send to the SMTP server's capture: %s%.0f ms (information: the undo delay and the server)\n",
              sent ? "" : "never arrived after ", sending);
  std::printf("memory: %.0f MB at the first drawing of the empty window, %.0f MB at the first drawing of the mailbox,"
              " %.0f MB after the scenario (%s;%s)\n",
              static_cast<double>(started.best_kb()) / 1024.0, static_cast<double>(drawn.best_kb()) / 1024.0,
              static_cast<double>(after.best_kb()) / 1024.0,
              after.unique_kb > 0 ? "distinct page frames" : "pss", after.parts.c_str());
  for (const Line& l : lines) {
    std::printf("target %s: %.1f (goal <= %.0f ms) %s\n", l.name.c_str(), l.value, kGoalMs,
                l.value <= kGoalMs ? "PASS" : "MISS");
  }
  const double growth = static_cast<double>(after.best_kb()) / static_cast<double>(drawn.best_kb());
  std::printf("target day_memory_growth: %.2fx (goal <= 1.2x) %s\n", growth, growth <= 1.2 ? "PASS" : "MISS");
  return 0;
}
