// Steps 4 and 5: acting on messages (move and Undo, delete, flag, read,
// block a sender) with Dovecot's state checked once the program has
// replayed them, and leaving a mailing list with one click.

#include <gtest/gtest.h>

#include "support/day_page.hpp"
#include "day_steps.hpp"

using day_page::click_button;
using day_page::js;
using day_page::wait;
using testing_support::DayServers;

namespace {

bool has_flag(const std::vector<std::string>& flags, const std::string& flag) {
  return flags.size() == 1 && flags[0].find(flag) != std::string::npos;
}

void more_action(testing_support::AppDriver& app, const std::string& entry) {
  click_button(app, "More actions");
  day_page::click_named(app, "[role=\"menu\"] [role=\"menuitem\"]", entry);
}

void open_row_gone(testing_support::AppDriver& app, const std::string& subject) {
  wait(app, "!qmRows().some((r) => qmSubject(r) === " + js(subject) + ") || qmRows().some((r) => qmSubject(r) === " +
                js(subject) + " && !r.textContent.includes('Inbox'))",
       subject + " gone from the inbox");
}

}  // namespace

void act_on_messages(Day& day) {
  auto& app = *day.app;
  auto& servers = day.servers;
  const auto& mail = servers.mail;

  // Move to a folder, then Undo from the notice.
  day_page::open_message(app, mail.move_subject);
  more_action(app, "Move to");
  day_page::click_named(app, "[role=\"menu\"] [role=\"menuitem\"]", testing_support::DayMail::project_folder);
  wait(app, "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('moved'))", "the move's notice");
  click_button(app, "Undo");
  wait(app, "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('Undone'))", "the move undone");

  // Delete.
  day_page::open_message(app, mail.delete_subject);
  click_button(app, "Delete");
  wait(app, "qmOpenSubject() !== " + js(mail.delete_subject), "the deleted message closed");

  // Flag, from the message's menu.
  day_page::open_message(app, mail.flag_subject);
  more_action(app, "Flag");
  wait(app, "qmShown('[role=\"toolbar\"][aria-label=\"Message actions\"] button', 'Remove flag').length === 1",
       "the message flagged");
  wait(app, "qmRows().some((r) => qmSubject(r) === " + js(mail.flag_subject) + " && r.querySelector('[aria-label=\"Flagged\"]'))",
       "the flag in the list");

  // Read: opening the message marks it read.
  day_page::open_message(app, mail.read_subject);
  wait(app, "qmRows().some((r) => qmSubject(r) === " + js(mail.read_subject) + " && !r.querySelector('[aria-label=\"Unread\"]'))",
       "the message read in the list");

  // Block the sender: their mail goes to Junk.
  day_page::open_message(app, mail.block_subject);
  more_action(app, "Block sender");
  wait(app, "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('Blocked'))", "the sender blocked");
  app.screenshot("04a-actions-done");

  // Dovecot after the program's next rounds. The replay keeps the order of
  // the actions, so once the last is on the server, so are the earlier ones.
  ASSERT_TRUE(DayServers::eventually([&] {
    return servers.count_on_server("Junk", mail.block_subject) == 1 && servers.count_on_server("INBOX", mail.block_subject) == 0;
  })) << "the blocked sender's message never reached Junk";
  EXPECT_EQ(servers.count_on_server("INBOX", mail.move_subject), 1u);
  EXPECT_EQ(servers.count_on_server(testing_support::DayMail::project_folder, mail.move_subject), 0u);
  EXPECT_EQ(servers.count_on_server("INBOX", mail.delete_subject), 0u);
  EXPECT_EQ(servers.count_on_server("Trash", mail.delete_subject), 1u);
  EXPECT_TRUE(has_flag(servers.flags_on_server("INBOX", mail.flag_subject), "\\Flagged"))
      << testing::PrintToString(servers.flags_on_server("INBOX", mail.flag_subject));
  EXPECT_TRUE(has_flag(servers.flags_on_server("INBOX", mail.read_subject), "\\Seen"))
      << testing::PrintToString(servers.flags_on_server("INBOX", mail.read_subject));
  // Nothing else was touched: the move's message is where it started, unread
  // flags as the page left them, and no copy anywhere else.
  EXPECT_EQ(servers.count_on_server("Trash", mail.move_subject), 0u);
  EXPECT_EQ(servers.count_on_server("Junk", mail.flag_subject), 0u);

  day_page::clear_search(app);
  open_row_gone(app, mail.block_subject);
  end_step(day, 4, "act-on-messages");
}

void unsubscribe_one_click(Day& day) {
  auto& app = *day.app;
  auto& web = day.servers.web;
  const auto& mail = day.servers.mail;

  day_page::open_message(app, mail.list_subject);
  wait(app, "qmShown('article[aria-label=\"Message\"] span', 'This is a mailing.').length === 1", "the mailing-list bar");
  click_button(app, "Unsubscribe");
  wait(app, "qmShown('article[aria-label=\"Message\"] button', 'Cancel').length === 1", "the unsubscribe question");
  EXPECT_TRUE(web.requests_to(mail.unsubscribe_path).empty());
  click_button(app, "Unsubscribe");
  wait(app, "qmShown('[role=\"status\"]').some((s) => s.textContent.includes('Unsubscribe request sent'))",
       "the unsubscribe notice");

  // RFC 8058: one POST to the List-Unsubscribe address, its body the fixed
  // "List-Unsubscribe=One-Click".
  const auto posts = web.requests_to(mail.unsubscribe_path);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, mail.unsubscribe_path + "?member=test-reader&list=members");
  EXPECT_EQ(posts[0].body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(posts[0].headers.count("cookie"), 0u);
  const auto type = posts[0].headers.find("content-type");
  ASSERT_NE(type, posts[0].headers.end());
  EXPECT_EQ(type->second.substr(0, 33), "application/x-www-form-urlencoded");
  // No second request follows, and no mail went out for it.
  EXPECT_EQ(web.requests_to(mail.unsubscribe_path).size(), 1u);
  EXPECT_EQ(day.servers.smtp.messages().size(), 1u);
  day_page::clear_search(app);
  end_step(day, 5, "unsubscribe-one-click");
}
