#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "db/settings.hpp"
#include "desktop/desktop.hpp"
#include "error/error.hpp"
#include "support/https_server.hpp"
#include "support/recorded_answer.hpp"
#include "support/scoped_env.hpp"
#include "support/store_fixture.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"

namespace {

using nlohmann::json;

using testing_support::Answer;
using testing_support::call;
using testing_support::recording;

TEST(CommandTable, ServesTheFiftyFourNamesWithFifteenAsync) {
  const std::set<std::string_view> async = {
      "add_account",     "google_sign_in",  "remove_account", "check_update",     "install_update",
      "search_server",   "get_message",     "set_flags",      "unsubscribe",      "open_attachment",
      "save_attachment", "save_message",    "message_source", "pick_attachments", "send_message"};
  const auto& names = commands::command_names();
  EXPECT_EQ(names.size(), 54u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 54u);
  for (std::string_view name : names)
    EXPECT_EQ(commands::runs_of(name) == commands::Runs::async, async.count(name) == 1) << name;
  for (std::string_view name : async) EXPECT_TRUE(commands::is_served(name)) << name;
}

TEST(CommandTable, EveryNameIsRoutedAndAnsweredOnce) {
  // Without the application state every command but mark_ready is refused,
  // but none is "not found" and each answers exactly once.
  commands::Context context;
  for (std::string_view name : commands::command_names()) {
    const Answer a = call(context, std::string(name), json::object());
    EXPECT_EQ(a.calls, 1) << name;
    EXPECT_EQ(a.body.find("not found"), std::string::npos) << name << ": " << a.body;
    if (name == "mark_ready") {
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.body, "null");
    } else {
      EXPECT_FALSE(a.ok) << name;
    }
  }
}

TEST(CommandTable, NamesMatchExactly) {
  commands::Context context;
  for (const char* name : {"list_Messages", "LIST_MESSAGES", "list_messages ", "", "listMessages", "nope"}) {
    const Answer a = call(context, name, json::object());
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, std::string("Command ") + name + " not found");
  }
}

class CommandArguments : public store_test::StoreTest {
 protected:
  CommandArguments() { state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey)); }

  AppState state;
  commands::Context context{&state, nullptr, nullptr};
};

TEST_F(CommandArguments, RefusalTexts) {
  struct Case {
    const char* name;
    json args;
    std::string refusal;
  };
  const Case cases[] = {
      {"get_message", json::object(),
       "invalid args `id` for command `get_message`: command get_message missing required key id"},
      {"list_messages", {{"folderId", 1}, {"limit", -1}, {"offset", 0}},
       "invalid args `limit` for command `list_messages`: invalid value: integer `-1`, expected u32"},
      {"list_messages", {{"folderId", 1}, {"limit", 4294967296LL}, {"offset", 0}},
       "invalid args `limit` for command `list_messages`: invalid value: integer `4294967296`, expected u32"},
      {"list_messages", {{"folderId", 1.5}, {"limit", 1}, {"offset", 0}},
       "invalid args `folderId` for command `list_messages`: invalid type: floating point `1.5`, expected i64"},
      {"list_messages", {{"folderId", "1"}, {"limit", 1}, {"offset", 0}},
       "invalid args `folderId` for command `list_messages`: invalid type: string \"1\", expected i64"},
      {"list_messages", {{"folderId", 1}, {"focused", "yes"}, {"limit", 1}, {"offset", 0}},
       "invalid args `focused` for command `list_messages`: invalid type: string \"yes\", expected a boolean"},
      {"delete_rule", {{"id", 9223372036854775808ULL}},
       "invalid args `id` for command `delete_rule`: invalid value: integer `9223372036854775808`, expected i64"},
      // Decoding stops at the first bad argument.
      {"set_setting", json::object(),
       "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
      {"set_setting", {{"key", "theme"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"set_setting", {{"key", nullptr}, {"value", "x"}},
       "invalid args `key` for command `set_setting`: invalid type: null, expected a string"},
      {"reorder_accounts", {{"ids", {1, "2"}}},
       "invalid args `ids` for command `reorder_accounts`: invalid type: string \"2\", expected i64"},
      {"open_attachment", {{"id", 1}, {"index", -1}, {"name", "a.pdf"}},
       "invalid args `index` for command `open_attachment`: invalid value: integer `-1`, expected usize"},
      {"set_categories", {{"id", 1}, {"categories", {"a", 2}}},
       "invalid args `categories` for command `set_categories`: invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const Answer a = call(context, c.name, c.args);
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.refusal);
  }
}

TEST_F(CommandArguments, OptionalArgumentsMayBeMissingOrNullAndExtrasAreIgnored) {
  const std::int64_t account = add_account("me@example.org");
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  for (const json& args : {json{{"folderId", inbox}, {"limit", 10}, {"offset", 0}},
                           json{{"folderId", inbox}, {"focused", nullptr}, {"limit", 10}, {"offset", 0},
                                {"only", nullptr}, {"extra", {1, 2}}}}) {
    SCOPED_TRACE(args.dump());
    const Answer a = call(context, "list_messages", args);
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "[]");
  }
  // A routed body whose desktop pieces are not made yet decodes first too.
  const Answer removed = call(context, "remove_account", {{"id", 1}});
  EXPECT_EQ(removed.body, "The application is still starting; command remove_account cannot run yet.");
  const Answer moved = call(context, "move_messages", {{"ids", {1, 2}}});
  EXPECT_EQ(moved.body, "The application is still starting; command move_messages cannot run yet.");
  const Answer saved_message = call(context, "save_message", {{"id", 1}, {"name", "a.eml"}});
  EXPECT_EQ(saved_message.body, "The application is still starting; command save_message cannot run yet.");
  const Answer unnamed = call(context, "save_message", {{"id", 1}});
  EXPECT_EQ(unnamed.body,
            "invalid args `name` for command `save_message`: command save_message missing required key name");
  const Answer saved = call(context, "save_draft", {{"id", nullptr}, {"accountId", 1}});
  EXPECT_EQ(saved.body,
            "invalid args `content` for command `save_draft`: command save_draft missing required key content");
}

TEST_F(CommandArguments, SettingsRoundTripThroughTheStore) {
  EXPECT_EQ(call(context, "get_setting", {{"key", "theme"}}).body, "null");
  const Answer set = call(context, "set_setting", {{"key", "theme"}, {"value", "dark \"x\""}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.body, "null");
  EXPECT_EQ(json::parse(call(context, "get_setting", {{"key", "theme"}}).body), "dark \"x\"");
  EXPECT_EQ(call(context, "list_accounts", json::object()).body, "[]");
}

TEST_F(CommandArguments, StoringStartAtLoginAppliesItToTheLoginEntry) {
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  testing_support::ScopedEnv image("APPIMAGE", "/opt/Quillmere.AppImage");
  const auto entry = dir.path() / "autostart" / "quillmere.desktop";
  EXPECT_TRUE(call(context, "set_setting", {{"key", "start_at_login"}, {"value", "on"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_TRUE(call(context, "set_setting", {{"key", "start_at_login"}, {"value", "off"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(json::parse(call(context, "get_setting", {{"key", "start_at_login"}}).body), "off");
}

TEST_F(CommandArguments, AsyncCommandIsAnsweredByItsTaskExactlyOnce) {
  std::vector<std::function<void()>> tasks;
  context.start_task = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };

  Answer first;
  commands::dispatch(context, "get_message", json::object(), recording(first));
  Answer second;
  commands::dispatch(context, "message_source", {{"id", 1}}, recording(second));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(first.calls, 0);  // nothing answered before the task runs

  // A sync command started after an async one answers first.
  EXPECT_EQ(call(context, "get_setting", {{"key", "k"}}).calls, 1);

  tasks[1]();
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.calls, 0);
  tasks[0]();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.body, "invalid args `id` for command `get_message`: command get_message missing required key id");

  // A task dropped without running (the runtime stopped) still answers once.
  Answer dropped;
  commands::dispatch(context, "get_message", {{"id", 1}}, recording(dropped));
  tasks.clear();
  EXPECT_EQ(dropped.calls, 1);
  EXPECT_EQ(dropped.body, "The command ended without an answer.");
}

// The desktop pieces, recording what they are asked in one log.
struct Recorder : desktop::Events, desktop::Waker, desktop::Opener {
  std::vector<std::string> log;
  void emit(std::string_view name, std::string payload_json) noexcept override {
    log.push_back(std::string(name) + " " + payload_json);
  }
  void wake_account(std::int64_t account) override { log.push_back("wake " + std::to_string(account)); }
  void wake_later(std::vector<std::int64_t> accounts, std::int64_t seconds) override {
    log.push_back("wake later " + json(accounts).dump() + " after " + std::to_string(seconds));
  }
  void wake_outbox() override { log.push_back("wake outbox"); }
  void open_uri(const std::string& uri) override { log.push_back("open " + uri); }
  void open_file(const std::string& path) override { log.push_back("open file " + path); }
};

class RoutedCommands : public store_test::StoreTest {
 protected:
  RoutedCommands() { state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey)); }

  AppState state;
  Recorder desk;
  commands::Context context{&state, nullptr, nullptr, &desk, &desk, &desk};
};

TEST_F(RoutedCommands, EachCommandReachesItsBody) {
  const std::int64_t account = add_account("me@example.org");
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  add_folder(account, "Archive", "archive");
  add_folder(account, "Trash", "trash");
  add_folder(account, "Junk", "junk");
  std::vector<std::int64_t> m;
  for (const char* from : {"ann@example.org", "bob@example.org", "cat@example.org", "dan@spam.example"}) {
    Msg msg;
    msg.uid = static_cast<std::uint32_t>(m.size() + 1);
    msg.from = from;
    m.push_back(add_message(account, inbox, msg));
  }
  const std::string a = std::to_string(account);
  struct Case {
    const char* name;
    json args;
    bool ok;
    std::string body;  // "" when only its shape is checked below
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"sync_now", json::object(), true, "null", {}},
      {"update_status", json::object(), true, "null", {}},
      {"set_favorite", {{"folderId", inbox}, {"favorite", true}}, true, "null", {"mail-changed 0"}},
      {"open_link", {{"url", "https://example.org/a b"}}, true, "null", {"open https://example.org/a%20b"}},
      {"open_link", {{"url", "file:///etc/passwd"}}, false, "Quillmere does not open \"file\" links.", {}},
      {"search_messages", {{"query", "ann"}, {"filters", json::object()}}, true, "", {}},
      {"move_messages", {{"ids", {m[0]}}, {"role", "archive"}}, true, "", {"mail-changed " + a, "wake later [" + a + "] after 13"}},
      {"delete_messages", {{"ids", {m[1]}}}, true, "", {"mail-changed " + a, "wake later [" + a + "] after 13"}},
      {"set_categories", {{"id", m[2]}, {"categories", {"Work"}}}, true, "null", {"mail-changed 0"}},
      {"snooze", {{"id", m[2]}, {"until", 4102444800LL}}, true, "null", {"mail-changed 0"}},
      {"set_sender_focus", {{"id", m[2]}, {"focused", false}}, true, "null", {"mail-changed 0"}},
      {"block_sender", {{"id", m[3]}, {"wholeDomain", true}}, true, "", {"mail-changed " + a, "wake later [" + a + "] after 13"}},
      {"mark_folder_read", {{"folderId", inbox}}, true, "null", {"wake " + a, "mail-changed 0"}},
      {"open_picked_file", {{"path", "/tmp/never-picked.pdf"}}, false, "Only files you attached can be opened.", {}},
      {"cancel_send", {{"id", 999}}, true, "false", {}},
      {"save_draft", {{"accountId", account}, {"content", "{}"}}, true, "", {"wake later [" + a + "] after 6"}},
      {"suggest_contacts", {{"typed", "zz-nobody"}}, true, "[]", {}},
      {"save_signature", {{"signature", {{"name", "Work"}, {"html", "<p>Me</p>"}}}}, true, "", {}},
      {"save_rule", {{"rule", {{"name", "Flag Ann"}, {"fromContains", "ann"}, {"action", "flag"}}}}, true, "", {}},
      // Stale ids and control characters get a sentence, not the database's own text.
      {"set_signature_defaults", {{"defaults", {{"accountId", 999}}}}, false, "This account no longer exists.", {}},
      {"set_signature_defaults", {{"defaults", {{"accountId", account}, {"newId", 999}}}}, false,
       "This signature no longer exists.", {}},
      {"set_signature_defaults", {{"defaults", {{"accountId", account}, {"replyId", 999}}}}, false,
       "This signature no longer exists.", {}},
      {"set_signature_defaults", {{"defaults", {{"accountId", account}}}}, true, "null", {}},
      {"search_messages", {{"query", std::string("ann\0", 4)}, {"filters", json::object()}}, false,
       "A search cannot hold control characters.", {}},
      {"search_messages", {{"query", std::string("a\0nn", 4)}, {"filters", json::object()}}, false,
       "A search cannot hold control characters.", {}},
      {"search_messages", {{"query", "ann\nbob"}, {"filters", json::object()}}, false,
       "A search cannot hold control characters.", {}},
      {"app_info", json::object(), true, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    desk.log.clear();
    const Answer answer = call(context, c.name, c.args);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.ok, c.ok) << answer.body;
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(desk.log, c.log);
    if (c.body.empty()) {
      EXPECT_TRUE(json::accept(answer.body)) << answer.body;
    }
  }
  // What the bodies stored is what the listing commands show.
  const json search = json::parse(call(context, "search_messages", {{"query", "cat"}, {"filters", json::object()}}).body);
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0]["id"], m[2]);
  const json drafts = json::parse(call(context, "list_drafts", json::object()).body);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(json::parse(call(context, "list_signatures", json::object()).body)[0]["name"], "Work");
  EXPECT_EQ(json::parse(call(context, "list_rules", json::object()).body)[0]["name"], "Flag Ann");
  EXPECT_EQ(json::parse(call(context, "app_info", json::object()).body).is_object(), true);

  desk.log.clear();
  const Answer deleted = call(context, "delete_draft", {{"id", drafts[0]["id"]}});
  EXPECT_TRUE(deleted.ok) << deleted.body;
  EXPECT_EQ(json::parse(call(context, "list_drafts", json::object()).body), json::array());

  // The moves above are undone by their op ids.
  const json ops = json::parse(call(context, "move_messages", {{"ids", {m[2]}}, {"role", "archive"}}).body);
  ASSERT_EQ(ops.size(), 1u);
  desk.log.clear();
  const Answer undone = call(context, "undo_moves", {{"ops", ops}});
  EXPECT_TRUE(undone.ok) << undone.body;
  EXPECT_EQ(undone.body, "1");
  EXPECT_EQ(desk.log, std::vector<std::string>{"mail-changed 0"});
  const Answer swept = call(context, "sweep", {{"id", m[2]}});
  EXPECT_TRUE(swept.ok) << swept.body;
}

TEST_F(RoutedCommands, SendMessageQueuesTheMessageAndWakesTheOutbox) {
  const std::int64_t account = add_account("me@example.org");
  json draft = {{"accountId", account}, {"to", "Bob <bob@example.org>"}, {"subject", "Hi"},
                {"html", "<p>Hello</p>"}, {"sendAt", 4102444800LL}};
  const Answer sent = call(context, "send_message", {{"draft", draft}});
  ASSERT_TRUE(sent.ok) << sent.body;
  EXPECT_EQ(desk.log, std::vector<std::string>{"wake outbox"});
  const json outbox = json::parse(call(context, "list_outbox", json::object()).body);
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0]["id"], json::parse(sent.body));
  EXPECT_EQ(outbox[0]["subject"], "Hi");

  // A draft the builder refuses queues nothing and wakes nothing.
  desk.log.clear();
  draft["to"] = "not an address";
  const Answer refused = call(context, "send_message", {{"draft", draft}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "\"not an address\" is not a valid email address.");
  EXPECT_TRUE(desk.log.empty());
  EXPECT_EQ(json::parse(call(context, "list_outbox", json::object()).body).size(), 1u);
}

TEST_F(RoutedCommands, UpdateCommandsRunAsTasks) {
  // Not an AppImage: a copy that the system updates, not the app.
  testing_support::ScopedEnv no_image("APPIMAGE", std::nullopt);
  testing_support::HttpsServer server;
  server.route("/latest.json", testing_support::HttpsServer::Reply{200, R"({"version":"99.0.0","notes":"New"})"});
  state.updates->endpoints.feed_url = server.url("/latest.json");
  state.updates->endpoints.http.ca_file = server.ca_file();
  std::vector<std::function<void()>> tasks;
  context.start_task = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };

  Answer checked;
  commands::dispatch(context, "check_update", json::object(), recording(checked));
  Answer installed;
  commands::dispatch(context, "install_update", json::object(), recording(installed));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(checked.calls, 0);
  for (auto& task : tasks) task();
  EXPECT_EQ(checked.calls, 1);
  EXPECT_TRUE(checked.ok) << checked.body;
  EXPECT_EQ(json::parse(checked.body)["version"], "99.0.0");
  EXPECT_EQ(server.requests_to("/latest.json").size(), 1u);
  // The offer found is the one the status command reports.
  EXPECT_EQ(call(context, "update_status", json::object()).body, checked.body);
  EXPECT_EQ(installed.calls, 1);
  EXPECT_FALSE(installed.ok);
  EXPECT_EQ(installed.body, updates::system_owned_text);
}

TEST(CommandReply, OnlyTheFirstAnswerCounts) {
  Answer a;
  {
    commands::Reply reply = recording(a);
    reply.resolve("1");
    reply.reject("late");
    commands::Reply moved = std::move(reply);
    moved.resolve("2");
  }
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.body, "1");
}

}  // namespace
