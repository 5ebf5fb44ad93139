// One sample of every record the core sends to the page, and of every event
// payload it emits, written by the core's own writers into
// ui/tests/fixtures/core-records.json. The page's tests check its types, its
// preview backend and its stand-in bridges against that file, so a record the
// page reads in another shape than the core writes fails there.
//
// Each record has a sample with every optional member present and every list
// filled, and one with every optional member absent and every list empty, so
// the file shows each member's every JSON type. A record inside another (the
// attachments of a MessageDetail) is shown there.
//
// After an intended change of a record, rewrite the file with
//   QM_WRITE_GOLDEN=1 build/test/tests/test_commands --gtest_filter='PageRecords.*'
// and commit it with the change.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "model/json_write.hpp"
#include "platform/display_clock.hpp"
#include "platform/window_keys.hpp"
#include "smtp/outbox.hpp"
#include "support/desktop_fakes.hpp"
#include "updates/feed.hpp"

namespace {

const std::string kFixture = std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/core-records.json";

struct Samples {
  std::string name;
  std::vector<std::string> json;  // each exactly as the core writes it
};

template <class Record>
Samples samples(std::string name, const std::vector<Record>& records) {
  Samples out{std::move(name), {}};
  for (const Record& record : records) out.json.push_back(model::to_json(record));
  return out;
}

// A key press the engine gave back untaken, as the view hands it to the page.
std::string unhandled_key(guint keyval, guint state) {
  GdkEventKey key{};
  key.type = GDK_KEY_PRESS;
  key.keyval = keyval;
  key.state = state;
  return platform::unhandled_key_json(key).dump();
}

MessageSummary full_summary() {
  MessageSummary m;
  m.id = 41;
  m.account_id = 2;
  m.folder_id = 7;
  m.folder_name = "INBOX";
  m.account_address = "ann@example.org";
  m.from_name = "Bob Stone";
  m.from_address = "bob@example.net";
  m.to = "Ann Lee, Cy";
  m.subject = "Lunch on Friday?";
  m.preview = "Shall we meet at noon?";
  m.date = 1767225600;
  m.unread = true;
  m.flagged = true;
  m.pinned = true;
  m.focused = true;
  m.has_attachment = true;
  m.categories = {"Blue", "Orange"};
  m.snoozed_until = 1767312000;
  m.auth = "id=mx.example.org;spf=pass;dkim=pass;dmarc=pass";
  return m;
}

MessageSummary bare_summary() {
  MessageSummary m;
  m.id = 42;
  m.account_id = 2;
  m.folder_id = 9;
  m.folder_name = "Drafts";
  m.account_address = "ann@example.org";
  m.from_address = "ann@example.org";
  m.date = 1767225600;
  return m;
}

std::vector<Samples> records() {
  MessageDetail full;
  full.summary = full_summary();
  full.cc = "Dee";
  full.html = "<p>Shall we meet at noon?</p>";
  full.plain = "Shall we meet at noon?";
  full.attachments = {Attachment{"menu.pdf", "application/pdf", 48310}};
  full.message_id_header = "lunch-1@example.net";
  full.references = "root@example.net prev@example.net";
  full.to_addresses = "Ann Lee <ann@example.org>, cy@example.org";
  full.cc_addresses = "Dee Park <dee@example.com>";
  full.unsubscribe = "one-click";
  full.unsubscribe_to = "lists.example.net";
  full.header_cut = true;
  MessageDetail bare;
  bare.summary = bare_summary();

  AppInfo info{"0.1.12", 11, "/home/ann/.local/share/org.quillmere.app", "4.6.1 community", "Cantarell", true};
  Rule rule{3, "Receipts", true, "shop@", "receipt", "move", "Receipts"};
  Rule bare_rule{4, "Flag the boss", false, "", "", "flag", ""};
  return {
      samples("Account", std::vector<Account>{{1, "ann@example.org", "Ann Lee", "imap", "mx.example.org"},
                                              {2, "ann.lee@gmail.com", "", "gmail", std::nullopt}}),
      samples("Folder", std::vector<Folder>{{8, 2, "2025", "custom", true, 3, 7}, {7, 2, "INBOX", "inbox", false, 0, std::nullopt}}),
      samples("MessageSummary", std::vector<MessageSummary>{full_summary(), bare_summary()}),
      samples("MessageDetail", std::vector<MessageDetail>{full, bare}),
      samples("Contact", std::vector<Contact>{{"Bob Stone", "bob@example.net"}, {"", "cy@example.org"}}),
      samples("OutboxItem", std::vector<OutboxItem>{{5, 2, "Bob Stone", "Re: Lunch", 1767225600, 1, "Timed out."},
                                                    {6, 2, "", "", 1767225600, 0, std::nullopt}}),
      samples("LocalDraft", std::vector<LocalDraft>{{12, 2, R"({"to":"bob@example.net","subject":"Hi"})", 1767225600}}),
      samples("Signature", std::vector<Signature>{{1, "Work", "<p>Ann Lee</p>", "left", "data:image/png;base64,iVBORw0KGgo="},
                                                  {2, "Short", "<p>Ann</p>", "text", ""}}),
      samples("SignatureDefaults", std::vector<SignatureDefaults>{{2, 1, 2}, {3, std::nullopt, std::nullopt}}),
      samples("Progress", std::vector<Progress>{{2, "headers", 40, 120, "INBOX"}, {2, "idle", 0, 0, ""}}),
      samples("AppInfo", std::vector<AppInfo>{info}),
      samples("Rule", std::vector<Rule>{rule, bare_rule}),
      {"Available", {updates::to_json(updates::Available{"0.2.0", "Faster search.", "install", "appimage"})}},
      {"SendFailed", {smtp::send_failed_json(5, "Re: Lunch", "The server refused the recipient.")}},
      {"UnhandledKey", {unhandled_key(GDK_KEY_R, GDK_CONTROL_MASK | GDK_SHIFT_MASK)}},
      {"PressMade", {platform::press_made_json(4294967040u, 412.6, 230.2, 1).dump()}},
  };
}

// The payloads as the emitters write them: "mail-changed" carries the
// account id as a bare number (0: not tied to one account), "outbox-changed"
// the outbox row's id (the page does not listen to it).
std::vector<Samples> events() {
  testing_support::RecordingEvents emitted;
  desktop::Events& events = emitted;
  events.mail_changed(2);
  events.mail_changed(0);
  Samples mail_changed{"mail-changed", {}};
  for (const auto& [name, payload] : emitted.events) mail_changed.json.push_back(payload.dump());
  return {
      mail_changed,
      samples("sync-progress", std::vector<Progress>{{2, "bodies", 3, 10, ""},
                                                     {2, "error", 0, 0, "The server refused the sign-in."}}),
      {"send-failed", {smtp::send_failed_json(5, "Re: Lunch", "The server refused the recipient.")}},
      {"sent-copy-failed", {smtp::send_failed_json(5, "Re: Lunch", "The Sent folder is full.")}},
      {"send-held", {smtp::send_failed_json(5, "Re: Lunch", "The message may not have arrived.")}},
      {"update-available",
       {updates::to_json(updates::Available{"0.2.0", "Faster search.", "download", "other"}), updates::to_json({})}},
      {"outbox-changed", {std::to_string(5)}},
      {"unhandled-key", {unhandled_key(GDK_KEY_k, GDK_CONTROL_MASK), unhandled_key(GDK_KEY_Delete, 0)}},
      {"press-made", {platform::press_made_json(86400000u, 40, 51.5, 1).dump(), platform::press_made_json(5u, 0, 0, 3).dump()}},
  };
}

void write_group(std::string& out, const char* name, const std::vector<Samples>& group) {
  out += "  \"" + std::string(name) + "\": {\n";
  for (std::size_t i = 0; i < group.size(); ++i) {
    out += "    \"" + group[i].name + "\": [\n";
    for (std::size_t j = 0; j < group[i].json.size(); ++j)
      out += "      " + group[i].json[j] + (j + 1 < group[i].json.size() ? ",\n" : "\n");
    out += i + 1 < group.size() ? "    ],\n" : "    ]\n";
  }
  out += "  }";
}

// The names of the commands the core serves, so that the page's table of
// what each answers cannot miss one.
std::string command_list() {
  std::vector<std::string> names(commands::command_names().begin(), commands::command_names().end());
  std::sort(names.begin(), names.end());
  return "  \"commands\": " + nlohmann::json(names).dump();
}

std::string fixture_text() {
  std::string out = "{\n";
  write_group(out, "records", records());
  out += ",\n";
  write_group(out, "events", events());
  out += ",\n" + command_list() + "\n}\n";
  return out;
}

TEST(PageRecords, FixtureHoldsWhatTheCoreWrites) {
  const std::string text = fixture_text();
  if (std::getenv("QM_WRITE_GOLDEN")) std::ofstream(kFixture, std::ios::binary) << text;
  std::ifstream in(kFixture, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), text) << "ui/tests/fixtures/core-records.json is out of date; rewrite it with "
                                      "QM_WRITE_GOLDEN=1 test_commands --gtest_filter='PageRecords.*'";
}

// The first sample of each record fills every member and every list, so the
// page's check sees each member's type and each list's elements.
TEST(PageRecords, FirstSampleFillsEveryMember) {
  const auto parsed = nlohmann::json::parse(fixture_text());
  for (const auto& [name, list] : parsed.at("records").items()) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(list.empty());
    for (const auto& [member, value] : list.front().items()) {
      SCOPED_TRACE(member);
      EXPECT_FALSE(value.is_null());
      EXPECT_FALSE(value.is_array() && value.empty());
    }
    for (const auto& sample : list) EXPECT_EQ(sample.size(), list.front().size());
  }
  EXPECT_TRUE(parsed.at("records").at("Account")[1].at("authServer").is_null());
  EXPECT_TRUE(parsed.at("records").at("MessageDetail")[1].at("html").is_null());
  EXPECT_TRUE(parsed.at("records").at("MessageSummary")[1].at("auth").is_null());
  EXPECT_TRUE(parsed.at("events").at("update-available")[1].is_null());
}

}  // namespace
