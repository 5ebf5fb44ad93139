#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "db/settings.hpp"
#include "lib/app_state.hpp"
#include "support/scoped_env.hpp"
#include "support/store_fixture.hpp"

namespace {

using nlohmann::json;

struct Answer {
  int calls = 0;
  bool ok = false;
  std::string body;
};

// A reply that records every answer it is given.
commands::Reply recording(Answer& answer) {
  return commands::Reply([&answer](bool ok, std::string body) {
    ++answer.calls;
    answer.ok = ok;
    answer.body = std::move(body);
  });
}

Answer call(commands::Context& context, const std::string& name, const json& args) {
  Answer answer;
  commands::dispatch(context, name, args, recording(answer));
  return answer;
}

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
  AppState state{std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey))};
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
  // A body not built yet still decodes first: these are refused for the body,
  // not for their arguments.
  const Answer moved = call(context, "move_messages", {{"ids", {1, 2}}});
  EXPECT_EQ(moved.body, "The command move_messages is not available in this version of Quillmere.");
  const Answer saved = call(context, "save_draft", {{"id", nullptr}, {"accountId", 1}, {"content", "{}"}});
  EXPECT_EQ(saved.body, "The command save_draft is not available in this version of Quillmere.");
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
