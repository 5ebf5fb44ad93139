// The generated day of mail: every message reads as the program will read
// it, the special messages carry what the scenario relies on, and Dovecot
// holds exactly what was generated.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "parse/parse.hpp"
#include "support/day_servers.hpp"

namespace {

using testing_support::DayMail;
using testing_support::DayServers;
using testing_support::Dovecot;
using testing_support::StoredMessage;

const StoredMessage& by_subject(const DayMail& day, const std::string& subject) {
  for (const StoredMessage& m : day.messages) {
    if (parse::parse_header(m.raw).subject == subject) return m;
  }
  throw std::runtime_error("no message with the subject " + subject);
}

std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(DayMail, MessagesParseAndTheSpecialOnesCarryWhatTheStepsNeed) {
  const DayMail day = testing_support::make_day_mail(Dovecot::user, "https://127.0.0.1:4443");
  ASSERT_GE(day.messages.size(), 300u);
  EXPECT_EQ(testing_support::make_day_mail(Dovecot::user, "https://127.0.0.1:4443").messages.size(),
            day.messages.size());

  std::set<std::string> ids;
  std::size_t trusted = 0;
  std::size_t search_hits = 0;
  for (const StoredMessage& m : day.messages) {
    const parse::Header h = parse::parse_header(m.raw);
    ASSERT_FALSE(h.subject.empty()) << m.raw;
    ASSERT_TRUE(h.message_id) << m.raw;
    EXPECT_TRUE(ids.insert(*h.message_id).second) << "a Message-ID twice: " << *h.message_id;
    EXPECT_EQ(h.date, m.time) << h.subject;
    trusted += h.auth.starts_with(std::string("id=") + DayMail::auth_server);
    search_hits += parse::parse_body(m.raw).text.find(day.search_word) != std::string::npos;
  }
  // Every message names the same receiving server: the program learns it.
  EXPECT_EQ(trusted, day.messages.size());
  EXPECT_EQ(search_hits, day.search_hits);
  EXPECT_GE(day.search_hits, 3u);

  // The newsletter: HTML with the remote picture and the tracking link.
  const StoredMessage& news = by_subject(day, day.newsletter_subject);
  const parse::Body news_body = parse::parse_body(news.raw);
  ASSERT_TRUE(news_body.html);
  for (const std::string& image : day.newsletter_images)
    EXPECT_NE(news.raw.find("https://127.0.0.1:4443" + image), std::string::npos) << image;
  EXPECT_NE(news_body.html->find(day.newsletter_link_text), std::string::npos);
  EXPECT_FALSE(news.seen);

  // The look-alike: its check fails at the trusted server; all others pass.
  for (const StoredMessage& m : day.messages) {
    const parse::Header h = parse::parse_header(m.raw);
    const bool confirmed = parse::sender_confirmed(h.auth, std::string(DayMail::auth_server));
    EXPECT_EQ(confirmed, h.subject != day.lookalike_subject) << h.subject << ": " << h.auth;
  }
  const parse::Header lookalike = parse::parse_header(by_subject(day, day.lookalike_subject).raw);
  EXPECT_EQ(lookalike.from_address, day.lookalike_from);
  EXPECT_EQ(lookalike.from_name, day.lookalike_name);
  EXPECT_NE(lookalike.auth.find("dmarc=fail"), std::string::npos);

  // The list mail offers one-click unsubscribe at the web server.
  const parse::Header list = parse::parse_header(by_subject(day, day.list_subject).raw);
  EXPECT_NE(list.unsubscribe.find("https://127.0.0.1:4443" + day.unsubscribe_path), std::string::npos)
      << list.unsubscribe;
  EXPECT_NE(list.unsubscribe.find("\"oneClick\":true"), std::string::npos) << list.unsubscribe;
  EXPECT_FALSE(list.focused);

  // The conversation is one thread, each message answering the one before.
  ASSERT_EQ(day.conversation_ids.size(), 4u);
  std::set<std::string> keys;
  for (const StoredMessage& m : day.messages) {
    const parse::Header h = parse::parse_header(m.raw);
    if (h.subject.ends_with(day.conversation_subject)) keys.insert(h.thread_key().value_or(""));
  }
  EXPECT_EQ(keys, std::set<std::string>{day.conversation_ids.front()});

  // The attachments, by name.
  const parse::Body attached = parse::parse_body(by_subject(day, day.attachment_subject).raw);
  std::vector<std::string> names;
  for (const auto& a : attached.attachments) names.push_back(a.name);
  EXPECT_EQ(names, day.attachment_names);

  // The actions' messages and the blocked sender are there, unread.
  for (const std::string* subject :
       {&day.move_subject, &day.delete_subject, &day.flag_subject, &day.read_subject, &day.block_subject, &day.reply_subject})
    EXPECT_FALSE(by_subject(day, *subject).seen) << *subject;
  EXPECT_EQ(parse::parse_header(by_subject(day, day.block_subject).raw).from_address, day.block_from);
}

TEST(DayMail, DovecotHoldsTheDayAndOneBundleTrustsEveryServer) {
  DayServers servers;
  const DayMail& day = servers.mail;
  const std::string user = Dovecot::user;

  auto count = [&](const std::string& mailbox, const std::string& query) {
    return count_lines(servers.imap.doveadm("search -u " + user + " mailbox " + mailbox + " " + query));
  };
  EXPECT_EQ(count("INBOX", "ALL"), day.inbox_count());
  EXPECT_EQ(count("INBOX", "UNSEEN"), day.unread_inbox_count());
  EXPECT_EQ(count("Archive", "ALL"), day.messages.size() - day.inbox_count());
  EXPECT_EQ(count(DayMail::project_folder, "ALL"), 0u);
  EXPECT_EQ(count("INBOX", "HEADER Message-ID " + day.newsletter_id), 1u);
  EXPECT_EQ(count("INBOX", "BODY " + day.search_word), day.search_hits);
  EXPECT_EQ(servers.count_on_server("INBOX", day.lookalike_subject), 1u);
  EXPECT_EQ(servers.flags_on_server("INBOX", day.lookalike_subject), std::vector<std::string>{""});
  EXPECT_EQ(servers.flags_on_server("INBOX", "Northwind Weekly #49"), std::vector<std::string>{"\\Seen"});
  // The arrival times are the Date headers' moments: the newest first.
  EXPECT_EQ(count("INBOX", "SENTSINCE 14-Dec-2026"), count("INBOX", "SINCE 14-Dec-2026"));

  // Pictures are answered, and nothing has been asked yet.
  EXPECT_EQ(servers.web_connections(), 0u);
  EXPECT_TRUE(servers.web.requests().empty());
  ASSERT_FALSE(day.all_image_paths.empty());

  // One file of authorities verifies each server's certificate.
  namespace fs = std::filesystem;
  for (const std::string& cert : {(fs::path(servers.imap.ca_file()).parent_path() / "server.pem").string(),
                                  (fs::path(servers.smtp.ca_file()).parent_path() / "server.pem").string(),
                                  testing_support::TestCa::get().cert_file}) {
    EXPECT_NO_THROW(testing_support::run_command("openssl verify -CAfile '" + servers.ca_bundle() + "' '" + cert + "'"))
        << cert;
  }
}

}  // namespace
