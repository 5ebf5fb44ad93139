// Messages made to hold a reader, in the throwaway Dovecot, synced and opened
// through the command handler: while one is parsed (held there by the test),
// the list and the addition of an account still answer; and fields of ten
// megabytes are stored cut, listed and opened, the message marked as cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "db/settings.hpp"
#include "parse/header.hpp"
#include "parse/mime.hpp"
#include "support/dovecot.hpp"
#include "support/imap_probe.hpp"
#include "support/keyring_session.hpp"
#include "support/recorded_answer.hpp"
#include "support/sync_fixture.hpp"
#include "sync/headers.hpp"

using namespace std::chrono_literals;
using testing_support::Dovecot;

namespace {

// Holds every parse of a fetched body while it is closed; counts those held.
class ParseGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    held_ = 0;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (open_) return;
    ++held_;
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int held_ = 0;
};

constexpr const char* kOldDate = "Date: Mon, 01 Jan 2001 10:00:00 +0000\r\n";

std::string message(const std::string& subject, const std::string& more_header, const std::string& rest) {
  return "From: Sender <sender@example.org>\r\nTo: me@example.org\r\nSubject: " + subject + "\r\n" + kOldDate +
         more_header + rest;
}

// A header field folded over a megabyte of lines.
std::string folded_header() {
  std::string field = "X-Folded: start";
  while (field.size() < (1u << 20)) field += "\r\n word word word word word word word word word word word";
  return message("Folded header", field + "\r\n", "Content-Type: text/plain\r\n\r\nAfter the long header.\r\n");
}

// Multiparts nested `depth` deep around one text part.
std::string nested_parts(int depth) {
  std::string body;
  for (int i = 0; i < depth; ++i)
    body += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) +
            "\r\n";
  body += "Content-Type: text/plain\r\n\r\nThe innermost text.\r\n";
  for (int i = depth - 1; i >= 0; --i) body += "--b" + std::to_string(i) + "--\r\n";
  return message("Nested parts", "MIME-Version: 1.0\r\n", body);
}

class HostileMessages : public sync_test::SyncTest {
 protected:
  static void SetUpTestSuite() {
    server = new Dovecot();
    server->doveadm("mailbox create -u " + std::string(Dovecot::user) + " Kept");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  HostileMessages() {
    use_dovecot(*server);
    state->engine->timing.failure_pause = 1h;
    state->engine->timing.poll_pause = 1h;
    state->engine->timing.idle_limit = 1h;
    state->engine->parsing = [this] { gate.pass(); };
    // The sync leaves the bodies of folders other than INBOX alone: only
    // opening a message fetches its body.
    run->body_cutoff = sync::unix_now() + 86400;
    db::Guard db = db::lock(*state);
    db::set_setting(*db, "body_days", "1");
  }

  ~HostileMessages() override {
    gate.open();
    end_account_tasks();
  }

  // The messages delivered to a folder other than INBOX (whose newest bodies
  // every round fetches) and synced.
  void synced(const std::vector<std::string>& raws) {
    for (const std::string& raw : raws) server->deliver(Dovecot::user, "Kept", raw);
    imap::Session session = connect();
    rt.block_on(sync::sync_headers(*run, session));
  }
  // The id of the message whose Subject starts so.
  std::int64_t stored(const std::string& subject_start) {
    return count("SELECT id FROM messages WHERE substr(subject, 1, " + std::to_string(subject_start.size()) +
                 ") = '" + subject_start + "' ORDER BY id DESC LIMIT 1");
  }

  testing_support::Answer list_kept() {
    const std::int64_t kept = count("SELECT id FROM folders WHERE path = 'Kept'");
    return testing_support::call(context, "list_messages", {{"folderId", kept}, {"limit", 50}, {"offset", 0}});
  }

  static nlohmann::json account_form(const std::string& user, const std::string& password) {
    return {{"address", user},
            {"displayName", ""},
            {"password", password},
            {"imap",
             {{"host", "localhost"}, {"port", server->imaps_port()}, {"security", "tls"}, {"username", user}}}};
  }

  static inline Dovecot* server = nullptr;
  ParseGate gate;
  commands::Context context{state.get(), nullptr, nullptr, nullptr};
};

TEST_F(HostileMessages, WhileOneIsParsedTheListAndAnAdditionAnswer) {
  testing_support::KeyringSession::get();
  struct Case {
    const char* name;
    std::string raw;
    const char* subject;
    const char* shown;  // in the opened message's text
    const char* user;
    const char* password;
    bool header_cut;
  };
  const Case cases[] = {
      {"a header folded over a megabyte", folded_header(), "Folded header", "After the long header.", Dovecot::user,
       Dovecot::password, true},
      {"50,000 nested parts", nested_parts(50'000), "Nested parts", "", Dovecot::quote_user, Dovecot::quote_password,
       false},
  };
  synced({cases[0].raw, cases[1].raw});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = stored(c.subject);
    ASSERT_GT(id, 0);
    ASSERT_EQ(count("SELECT count(*) FROM bodies WHERE message_id = " + std::to_string(id)), 0);
    gate.close();
    auto opening = std::async(std::launch::async, [&] { return testing_support::call(context, "get_message", {{"id", id}}); });
    ASSERT_TRUE(eventually([&] { return gate.held() >= 1 || opening.wait_for(0s) == std::future_status::ready; }, 10min));
    ASSERT_GE(gate.held(), 1) << opening.get().body.substr(0, 300);

    // The parse is held: both commands answer before the message opens.
    const testing_support::Answer listed = list_kept();
    EXPECT_TRUE(listed.ok) << listed.body;
    EXPECT_NE(listed.body.find(c.subject), std::string::npos);
    auto adding = std::async(std::launch::async, [&] {
      return testing_support::call(context, "add_account", {{"account", account_form(c.user, c.password)}});
    });
    const bool added_first = adding.wait_for(5min) == std::future_status::ready;
    EXPECT_TRUE(added_first) << "add_account waited for the parse";
    EXPECT_EQ(opening.wait_for(0s), std::future_status::timeout);

    gate.open();
    ASSERT_EQ(opening.wait_for(20min), std::future_status::ready);
    const testing_support::Answer opened = opening.get();
    ASSERT_TRUE(opened.ok) << opened.body.substr(0, 300);
    EXPECT_NE(nlohmann::json::parse(opened.body).at("plain").get<std::string>().find(c.shown), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(opened.body).at("headerCut"), c.header_cut);
    const testing_support::Answer added = adding.get();
    ASSERT_TRUE(added.ok) << added.body;
    // The added account's task (which holds the state without owning it)
    // has synced the same mailbox, these messages too, and waits for news.
    const std::string id_text = std::to_string(nlohmann::json::parse(added.body).at("id").get<std::int64_t>());
    EXPECT_TRUE(eventually(
        [&] { return ui->count("sync-progress", "{\"accountId\":" + id_text + ",\"phase\":\"idle\"") >= 1; }, 20min));
  }
}

TEST_F(HostileMessages, TenMegabyteFieldsAreStoredCutListedAndOpened) {
  std::string subject = "Long subject";
  while (subject.size() < (10u << 20)) subject += " word";
  std::string to = "To: ";
  for (int i = 0; to.size() < (10u << 20); ++i) to += "user" + std::to_string(i) + "@example.org,\r\n ";
  to += "last@example.org\r\n";
  struct Case {
    const char* name;
    std::string raw;
    const char* subject;
    bool header_cut;
  };
  const Case cases[] = {
      {"a Subject of ten megabytes",
       message(subject, "", "Content-Type: text/plain\r\n\r\nThe body of the long subject.\r\n"), "Long subject",
       true},
      {"a To: list of ten megabytes",
       "From: Sender <sender@example.org>\r\nSubject: Long list\r\n" + std::string(kOldDate) + to +
           "Content-Type: text/plain\r\n\r\nThe body of the long list.\r\n",
       "Long list", true},
      {"a header of the usual size",
       message("Short header", "", "Content-Type: text/plain\r\n\r\nThe body of the short header.\r\n"),
       "Short header", false},
  };
  const std::string mark(parse::cut_mark);
  synced({cases[0].raw, cases[1].raw, cases[2].raw});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = stored(c.subject);
    ASSERT_GT(id, 0);
    const std::string where = " FROM messages WHERE id = " + std::to_string(id);
    // Stored cut, with the mark where something was left out.
    const std::string stored_subject = text("SELECT subject" + where);
    const std::string stored_to = text("SELECT to_list" + where);
    const std::string stored_addresses = text("SELECT to_addresses" + where);
    EXPECT_LE(stored_subject.size(), parse::subject_limit + mark.size());
    EXPECT_LE(stored_to.size(), 200'000u);
    EXPECT_LE(stored_addresses.size(), 200'000u);
    EXPECT_EQ(count("SELECT header_cut" + where), c.header_cut ? 1 : 0);
    if (std::string(c.subject) == "Long subject") {
      EXPECT_TRUE(stored_subject.ends_with(mark));
    } else if (std::string(c.subject) == "Short header") {
      EXPECT_EQ(stored_subject, "Short header");
    } else {
      EXPECT_EQ(stored_subject, "Long list");
      EXPECT_TRUE(stored_to.ends_with("; " + mark));
      EXPECT_TRUE(stored_addresses.starts_with("user0@example.org, user1@example.org"));
      EXPECT_EQ(std::count(stored_addresses.begin(), stored_addresses.end(), '@'), parse::list_limit);
    }

    const testing_support::Answer listed = list_kept();
    ASSERT_TRUE(listed.ok) << listed.body.substr(0, 300);
    EXPECT_NE(listed.body.find(nlohmann::json(stored_subject).dump()), std::string::npos);

    const testing_support::Answer opened = testing_support::call(context, "get_message", {{"id", id}});
    ASSERT_TRUE(opened.ok) << opened.body.substr(0, 300);
    const nlohmann::json detail = nlohmann::json::parse(opened.body);
    EXPECT_EQ(detail.at("subject"), stored_subject);
    EXPECT_NE(detail.at("plain").get<std::string>().find("The body of the "), std::string::npos);
    EXPECT_EQ(detail.at("headerCut"), c.header_cut);
  }
}

// The bound counts the fields, not the empty line that ends them: a block
// of fields exactly as long as the bound is whole in the store and when
// opened, and one byte more is cut, as the sync fetches it and as the opened
// message is read.
TEST_F(HostileMessages, FieldsOfExactlyTheBoundAreWholeAndOneByteMoreIsCut) {
  const auto with_fields_of = [](const std::string& subject, std::size_t size) {
    const std::string rest = "Content-Type: text/plain\r\n";
    std::string pad = "X-Pad: start";
    const std::size_t around = message(subject, "", rest).size() + 2;  // the pad's own line end
    while (around + pad.size() + 60 < size) pad += "\r\n word word word word word word word word word word word";
    pad += std::string(size - around - pad.size(), 'x');
    std::string raw = message(subject, pad + "\r\n", rest);
    EXPECT_EQ(raw.size(), size) << subject;
    return raw + "\r\nThe body after the padded header.\r\n";
  };
  struct Case {
    const char* subject;
    std::size_t fields;
    bool header_cut;
  };
  const Case cases[] = {
      {"Fields of the bound", parse::mime::header_limit, false},
      {"Fields one byte over", parse::mime::header_limit + 1, true},
  };
  synced({with_fields_of(cases[0].subject, cases[0].fields), with_fields_of(cases[1].subject, cases[1].fields)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::int64_t id = stored(c.subject);
    ASSERT_GT(id, 0);
    EXPECT_EQ(count("SELECT header_cut FROM messages WHERE id = " + std::to_string(id)), c.header_cut ? 1 : 0);
    const testing_support::Answer opened = testing_support::call(context, "get_message", {{"id", id}});
    ASSERT_TRUE(opened.ok) << opened.body.substr(0, 300);
    const nlohmann::json detail = nlohmann::json::parse(opened.body);
    EXPECT_EQ(detail.at("headerCut"), c.header_cut);
    EXPECT_NE(detail.at("plain").get<std::string>().find("The body after the padded header."), std::string::npos);
  }
}

}  // namespace
