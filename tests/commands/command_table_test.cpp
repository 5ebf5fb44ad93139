/*
 * Checks the command table that routes a command name with JSON arguments to its body and answers
 * through a commands::Reply. It covers the name list, each name's run mode, exact name matching,
 * argument decoding and its refusal texts, and what the bodies do to the store and to the recorded
 * desktop events, wakes and opens. The fixtures build on each other: CommandArguments opens a
 * store but gives no desktop pieces, RoutedCommands adds a Recorder as all three desktop pieces,
 * and SendingCommands adds an smtp::Outbox pointed at a fake SMTP server. Async and in-order
 * commands are driven by capturing the started tasks in vectors and running or dropping them by
 * hand, so the order of answers and the single answer per call can be checked. A few answers are
 * also compared with the page's fixture files, with text that varies between runs masked on both
 * sides.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "desktop/desktop.hpp"
#include "drafts/taken_files.hpp"
#include "error/error.hpp"
#include "parse/body.hpp"
#include "parse/header.hpp"
#include "platform/runtime.hpp"
#include "smtp/outbox.hpp"
#include "support/fake_smtp.hpp"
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

// The name list must hold 57 names, and each name's run mode must match the two sets below. A name
// in `async` must run as Runs::async and one outside it must not; the same holds for `in_order`;
// every other name is neither.
TEST(CommandTable, ServesTheFiftySevenNamesWithSixteenAsyncAndTheDraftWritesInOrder) {
  const std::set<std::string_view> async = {
      "add_account",     "google_sign_in",  "remove_account", "check_update",     "install_update",
      "search_server",   "get_message",     "set_flags",      "unsubscribe",      "open_attachment",
      "save_attachment", "save_message",    "message_source", "pick_attachments", "send_message",
      "edit_draft"};
  const std::set<std::string_view> in_order = {"save_draft", "delete_draft"};
  const auto& names = commands::command_names();
  EXPECT_EQ(names.size(), 57u);
  // Turning the list into a set drops repeats, so a size still equal to 57 shows no name appears
  // twice.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 57u);
  for (std::string_view name : names) {
    // Comparing the two booleans catches both faults: a listed name that is not async, and an
    // unlisted name that is.
    EXPECT_EQ(commands::runs_of(name) == commands::Runs::async, async.count(name) == 1) << name;
    EXPECT_EQ(commands::runs_of(name) == commands::Runs::in_order, in_order.count(name) == 1) << name;
  }
  // is_served is checked only for the async names.
  for (std::string_view name : async) EXPECT_TRUE(commands::is_served(name)) << name;
}

TEST(CommandTable, EveryNameIsRoutedAndAnsweredOnce) {
  // Without the application state every command but mark_ready is refused,
  // but none is "not found" and each answers exactly once.
  commands::Context context;
  for (std::string_view name : commands::command_names()) {
    // Every name is called with an empty object, so a command with required keys may be refused
    // for its arguments or for the missing state; this test only needs some refusal that is not
    // "not found".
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

// Routing compares names byte for byte: a different case, a trailing space, camelCase, the empty
// name and an unknown name all get the not-found text.
TEST(CommandTable, NamesMatchExactly) {
  commands::Context context;
  for (const char* name : {"list_Messages", "LIST_MESSAGES", "list_messages ", "", "listMessages", "nope"}) {
    const Answer a = call(context, name, json::object());
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    // The name is echoed unchanged, so the empty name gives "Command  not found" with two spaces.
    EXPECT_EQ(a.body, std::string("Command ") + name + " not found");
  }
}

// Opens an encrypted store file in the test's temporary folder with store_test::kKey and hands it
// to the state as a shared db::Shared.
class CommandArguments : public store_test::StoreTest {
 protected:
  // The store is set after the members are built; the context holds only a pointer to `state`, so
  // it sees `db` once the constructor body has run.
  CommandArguments() { state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey)); }

  // `state` is declared before `context`, and members are built in declaration order, so `&state`
  // already points at a constructed object when `context` is initialised.
  AppState state;
  // Only the state is given here; the desktop pointers keep their defaults, which is why routed
  // bodies answer that the application is still starting.
  commands::Context context{&state, nullptr, nullptr};
};

// A command refused with exactly this text.
struct Refusal {
  // Command name, sent as given.
  const char* name;
  // Arguments object sent with the command.
  json args;
  // Exact answer body expected, compared whole.
  std::string refusal;
};

// For each case, the call must answer exactly once, fail, and carry exactly the expected text.
// SCOPED_TRACE labels any failure with the command name and its dumped arguments.
void expect_refused(commands::Context& context, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    const Answer a = call(context, c.name, c.args);
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.refusal);
  }
}

// Refusals follow the shape "invalid args `<key>` for command `<name>`: <reason>". Worked ranges:
// u32 spans 0 to 4294967295, so -1 and 4294967296 (2^32) both fail. 9223372036854775808 is 2^63,
// one past the largest i64. A float, a numeric string and a null are refused by type.
TEST_F(CommandArguments, RefusalTexts) {
  expect_refused(context, {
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
  });
}

// For list_messages, a missing or null optional key counts the same, and unknown keys such as
// "extra" are ignored. Both argument sets must list the empty inbox as "[]".
TEST_F(CommandArguments, OptionalArgumentsMayBeMissingOrNullAndExtrasAreIgnored) {
  const std::int64_t account = add_account("me@example.org");
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  // The first object leaves out focused and only; the second sets both to null and adds an unknown
  // key.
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
  // save_message without `name` gets the decoding refusal instead of the still-starting sentence,
  // so arguments are checked before the desktop pieces.
  const Answer unnamed = call(context, "save_message", {{"id", 1}});
  EXPECT_EQ(unnamed.body,
            "invalid args `name` for command `save_message`: command save_message missing required key name");
  // A null `id` passes as absent, so the refusal names the next missing key, `content`.
  const Answer saved = call(context, "save_draft", {{"id", nullptr}, {"accountId", 1}});
  EXPECT_EQ(saved.body,
            "invalid args `content` for command `save_draft`: command save_draft missing required key content");
}

// An unset key reads back as "null"; a stored value reads back as JSON text whose parsed string
// equals what was stored. With no accounts added, list_accounts answers "[]".
TEST_F(CommandArguments, SettingsRoundTripThroughTheStore) {
  EXPECT_EQ(call(context, "get_setting", {{"key", "theme"}}).body, "null");
  const Answer set = call(context, "set_setting", {{"key", "theme"}, {"value", "dark \"x\""}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.body, "null");
  // The value holds a quote and a space; parsing the answer gives back `dark "x"` unchanged, so
  // the body is a JSON-encoded string rather than the raw value.
  EXPECT_EQ(json::parse(call(context, "get_setting", {{"key", "theme"}}).body), "dark \"x\"");
  EXPECT_EQ(call(context, "list_accounts", json::object()).body, "[]");
}

// The undo delay is read back by the core and the page alike: a value that
// rule cannot read is refused with a sentence and the stored one stays.
TEST_F(CommandArguments, TheUndoDelayIsStoredOnlyAsWholeSecondsUpToADay) {
  // Only this exact sentence is expected for every refused value below.
  const std::string refusal = "The undo delay must be a whole number of seconds from 0 to 86400.";
  struct Case {
    const char* value;
    bool stored;
  };
  // Accepted: 0, 30, 7, 86400 and "010". Refused: 86401 and 100000 (over the limit), hex, an
  // exponent, a decimal point, a sign, spaces before or after, the empty text, inf and NaN, and
  // the ten-character "0000000030".
  const Case cases[] = {
      {"30", true},     {"0", true},       {"86400", true},  {"7", true},        {"010", true},
      {"86401", false}, {"100000", false}, {"0x1e", false},  {"1e3", false},     {"30.0", false},
      {"-3", false},    {" 30", false},    {"30 ", false},   {"", false},        {"5x8e6,85", false},
      {"inf", false},   {"NaN", false},    {"Ù£", false}, {"0000000030", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case first stores "10", so a refused value can be shown to leave "10" and not whatever
    // the previous case stored.
    ASSERT_TRUE(call(context, "set_setting", {{"key", "undo_seconds"}, {"value", "10"}}).ok);
    const Answer set = call(context, "set_setting", {{"key", "undo_seconds"}, {"value", c.value}});
    EXPECT_EQ(set.ok, c.stored);
    if (!c.stored) {
      EXPECT_EQ(set.body, refusal);
    }
    // An accepted value reads back exactly as sent, so "010" comes back as "010" and not "10".
    EXPECT_EQ(json::parse(call(context, "get_setting", {{"key", "undo_seconds"}}).body), c.stored ? c.value : "10");
  }
  // Other keys are stored as given.
  EXPECT_TRUE(call(context, "set_setting", {{"key", "body_days"}, {"value", "1e3"}}).ok);
}

// XDG_CONFIG_HOME points at the temporary folder and APPIMAGE at a fixed path, so the login entry
// is expected at <temp>/autostart/<name>.desktop.
TEST_F(CommandArguments, StoringStartAtLoginAppliesItToTheLoginEntry) {
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  testing_support::ScopedEnv image("APPIMAGE", "/opt/Quillmere.AppImage");
  const auto entry = dir.path() / "autostart" / "quillmere.desktop";
  // "on" must create the entry file and "off" must remove it, and the stored setting reads "off"
  // afterwards.
  EXPECT_TRUE(call(context, "set_setting", {{"key", "start_at_login"}, {"value", "on"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_TRUE(call(context, "set_setting", {{"key", "start_at_login"}, {"value", "off"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(json::parse(call(context, "get_setting", {{"key", "start_at_login"}}).body), "off");
}

// start_task only stores each task, so the test decides when, and whether, each async command
// runs.
TEST_F(CommandArguments, AsyncCommandIsAnsweredByItsTaskExactlyOnce) {
  std::vector<std::function<void()>> tasks;
  context.start_task = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };

  Answer first;
  // Called with no arguments; because get_message is async, even its decoding refusal waits until
  // the task runs.
  commands::dispatch(context, "get_message", json::object(), recording(first));
  Answer second;
  commands::dispatch(context, "message_source", {{"id", 1}}, recording(second));
  // Both async calls queued one task each and neither has answered yet.
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(first.calls, 0);  // nothing answered before the task runs

  // A sync command started after an async one answers first.
  EXPECT_EQ(call(context, "get_setting", {{"key", "k"}}).calls, 1);

  // Running the second task first answers only the second call: answers come as tasks run, not in
  // dispatch order.
  tasks[1]();
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.calls, 0);
  tasks[0]();
  EXPECT_EQ(first.calls, 1);
  // This text is the decoding refusal, now delivered by the task.
  EXPECT_EQ(first.body, "invalid args `id` for command `get_message`: command get_message missing required key id");

  // A task dropped without running (the runtime stopped) still answers once.
  Answer dropped;
  commands::dispatch(context, "get_message", {{"id", 1}}, recording(dropped));
  // Clearing the vector destroys the stored functions without running them; the call is still
  // answered once, with the no-answer sentence.
  tasks.clear();
  EXPECT_EQ(dropped.calls, 1);
  EXPECT_EQ(dropped.body, "The command ended without an answer.");
}

// The desktop pieces, recording what they are asked in one log.
struct Recorder : desktop::Events, desktop::Waker, desktop::Opener {
  std::vector<std::string> log;
  // The payload is appended as given, so "mail-changed 0" means the event's payload text was "0".
  void emit(std::string_view name, std::string payload_json) noexcept override {
    log.push_back(std::string(name) + " " + payload_json);
  }
  void wake_account(std::int64_t account) override { log.push_back("wake " + std::to_string(account)); }
  void wake_later(std::vector<std::int64_t> accounts, std::int64_t seconds) override {
    // The account list is dumped as a JSON array; accounts {3, 4} with 13 seconds give "wake later
    // [3,4] after 13".
    log.push_back("wake later " + json(accounts).dump() + " after " + std::to_string(seconds));
  }
  void wake_outbox() override { log.push_back("wake outbox"); }
  void open_uri(const std::string& uri) override { log.push_back("open " + uri); }
  void open_file(const std::string& path) override { log.push_back("open file " + path); }
};

// Same store setup as CommandArguments, with `desk` passed as all three desktop pieces, so bodies
// that need them run instead of answering that the application is still starting.
class RoutedCommands : public store_test::StoreTest {
 protected:
  RoutedCommands() { state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey)); }

  AppState state;
  Recorder desk;
  commands::Context context{&state, nullptr, nullptr, &desk, &desk, &desk};
};

// Each case is one call checked for its ok flag, its body (or only that the body is valid JSON)
// and the exact log it left. The listing calls after the table then check what those bodies
// stored.
TEST_F(RoutedCommands, EachCommandReachesItsBody) {
  const std::int64_t account = add_account("me@example.org");
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  add_folder(account, "Archive", "archive");
  add_folder(account, "Trash", "trash");
  add_folder(account, "Junk", "junk");
  std::vector<std::int64_t> m;
  // Four messages in the inbox, with uids 1 to 4 and distinct senders; the last one is from a
  // different domain and is the one blocked below.
  for (const char* from : {"ann@example.org", "bob@example.org", "cat@example.org", "dan@spam.example"}) {
    Msg msg;
    // The size before each push gives uids 1, 2, 3 and 4 in turn.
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
  // Moves, deletes and sender blocks emit "mail-changed" and schedule a wake for the account,
  // while edits to a single message emit "mail-changed 0". open_link percent-encodes the space and
  // refuses the file scheme, and cancel_send of an unknown id answers "false" rather than failing.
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
      {"block_sender", {{"id", m[3]}, {"wholeDomain", true}}, true, "", {"mail-changed 0", "wake later [" + a + "] after 13"}},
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
  // The log is cleared before each case so that the expected log holds only that case's events.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    desk.log.clear();
    const Answer answer = call(context, c.name, c.args);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.ok, c.ok) << answer.body;
    // An empty expected body means the text varies, so only the JSON check below applies.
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
  // The save_draft case above left exactly one draft, whose id is used for the delete below.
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
  // undo_moves answers the number of moves undone, here "1". It emits "mail-changed 0" and
  // schedules no wake.
  EXPECT_EQ(undone.body, "1");
  EXPECT_EQ(desk.log, std::vector<std::string>{"mail-changed 0"});
  const Answer swept = call(context, "sweep", {{"id", m[2]}});
  EXPECT_TRUE(swept.ok) << swept.body;
}

// A page holds at most 500 rows, and `only` accepts just "unread" and "flagged", matched exactly.
TEST_F(RoutedCommands, ListMessagesCapsThePageAndRefusesFiltersItDoesNotKnow) {
  const std::int64_t account = add_account("me@example.org");
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  {
    db::Transaction t(conn);
    // Adds 505 messages inside one db::Transaction committed at the end; every fifth uid is
    // unread: 5, 10, … 505, which is 101 messages.
    for (std::uint32_t uid = 1; uid <= 505; ++uid) {
      Msg msg;
      msg.uid = uid;
      msg.date = 1000 + uid;
      msg.unread = uid % 5 == 0;
      add_message(account, inbox, msg);
    }
    t.commit();
  }
  struct Case {
    json args;
    // An empty value means the call must be refused with the filter sentence.
    std::optional<std::size_t> rows;  // none: refused with the filter sentence
  };
  // limit 1000 gives 500 rows; offset 500 leaves 505 − 500 = 5; even the largest u32 limit gives
  // 500. unread gives 10 with limit 10 and all 101 with limit 1000, flagged gives 0, and "Unread"
  // and "" are refused.
  const Case cases[] = {
      {{{"limit", 1000}, {"offset", 0}}, 500},
      {{{"limit", 1000}, {"offset", 500}}, 5},
      {{{"limit", 4294967295LL}, {"offset", 0}, {"only", nullptr}}, 500},
      {{{"limit", 10}, {"offset", 0}, {"only", "unread"}}, 10},
      {{{"limit", 1000}, {"offset", 0}, {"only", "unread"}}, 101},
      {{{"limit", 1000}, {"offset", 0}, {"only", "flagged"}}, 0},
      {{{"limit", 10}, {"offset", 0}, {"only", "bogus"}}, std::nullopt},
      {{{"limit", 10}, {"offset", 0}, {"only", "other"}}, std::nullopt},
      {{{"limit", 10}, {"offset", 0}, {"only", "Unread"}}, std::nullopt},
      {{{"limit", 10}, {"offset", 0}, {"only", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    json args = c.args;
    // Every case lists the same inbox, so the folder id is set here rather than in the table.
    args["folderId"] = inbox;
    SCOPED_TRACE(args.dump());
    const Answer answer = call(context, "list_messages", args);
    EXPECT_EQ(answer.calls, 1);
    if (c.rows) {
      ASSERT_TRUE(answer.ok) << answer.body;
      EXPECT_EQ(json::parse(answer.body).size(), *c.rows);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.body, "A list can be narrowed only to \"unread\" or \"flagged\" messages.");
    }
  }
  // Listing leaves nothing in the desktop log.
  EXPECT_TRUE(desk.log.empty());
}

// Whatever block_sender moves, it emits one "mail-changed 0" and schedules wakes only for the
// accounts where something moved.
TEST_F(RoutedCommands, BlockingASenderTellsThePageOnceWhateverMoved) {
  const std::int64_t first = add_account("me@example.org");
  const std::int64_t second = add_account("also@example.org");
  std::vector<std::int64_t> inboxes;
  for (std::int64_t account : {first, second}) {
    inboxes.push_back(add_folder(account, "INBOX", "inbox"));
    add_folder(account, "Junk", "junk");
  }
  // Each account has its own inbox and junk folder; `box` 0 adds to the first account and 1 to the
  // second.
  auto message = [&](std::size_t box, const char* from) {
    Msg msg;
    // Counting the stored messages first gives each new message a uid not yet used: 100, 101 and
    // then 102.
    msg.uid = static_cast<std::uint32_t>(100 + count("SELECT count(*) FROM messages"));
    msg.from = from;
    return add_message(box == 0 ? first : second, inboxes[box], msg);
  };
  const std::int64_t lone = message(0, "lone@example.net");
  const std::int64_t spam = message(0, "spam@spam.example");
  message(1, "other@spam.example");
  // Both account ids in JSON array form, matching how the Recorder prints a wake list.
  const std::string both = "[" + std::to_string(first) + "," + std::to_string(second) + "]";
  struct Case {
    std::int64_t id;
    bool whole_domain;
    std::size_t moved;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      // One account's one message.
      {lone, false, 1, {"mail-changed 0", "wake later [" + std::to_string(first) + "] after 13"}},
      // Blocked again: nothing left in an Inbox, still one event.
      {lone, false, 0, {"mail-changed 0"}},
      // A domain across two accounts: one event, both woken.
      {spam, true, 2, {"mail-changed 0", "wake later " + both + " after 13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.whole_domain ? " domain" : " address"));
    desk.log.clear();
    const Answer answer = call(context, "block_sender", {{"id", c.id}, {"wholeDomain", c.whole_domain}});
    ASSERT_TRUE(answer.ok) << answer.body;
    // The answer is an array of moved entries, so its length is the number of messages moved.
    EXPECT_EQ(json::parse(answer.body).size(), c.moved);
    EXPECT_EQ(desk.log, c.log);
  }
}

// Refusals for ids that no longer match a row are the page's sentences, one per kind of object.
TEST_F(RoutedCommands, StaleIdsAreAnsweredInThePagesWords) {
  const std::int64_t account = add_account("me@example.org");
  const std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  add_folder(account, "Archive", "archive");
  Msg placed;
  placed.uid = 1;
  const std::int64_t m = add_message(account, inbox, placed);
  Msg moving;
  // A message with no uid gets the still-being-moved sentence from message_source instead of the
  // missing-message one.
  moving.uid = std::nullopt;
  const std::int64_t unplaced = add_message(account, inbox, moving);
  // An id no row has in this store.
  const std::int64_t gone = 987654;
  const std::string message_gone = "This message no longer exists.";
  const std::string account_gone = "This account no longer exists.";
  expect_refused(context, {
      {"get_message", {{"id", gone}}, message_gone},
      {"unsubscribe", {{"id", gone}}, message_gone},
      {"set_sender_focus", {{"id", gone}, {"focused", true}}, message_gone},
      {"block_sender", {{"id", gone}, {"wholeDomain", false}}, message_gone},
      {"message_source", {{"id", gone}}, message_gone},
      {"message_source", {{"id", unplaced}}, "This message is still being moved. Try again in a moment."},
      {"move_messages", {{"ids", {gone}}, {"role", "archive"}}, message_gone},
      {"move_messages", {{"ids", {m}}, {"folderId", gone}}, "This folder no longer exists."},
      {"remove_account", {{"id", gone}}, account_gone},
      {"save_draft", {{"accountId", gone}, {"content", "{}"}}, account_gone},
      {"save_draft", {{"accountId", gone}, {"content", "{}"}, {"messageId", "<kept@example.org>"}}, account_gone},
      {"send_message", {{"draft", {{"accountId", gone}, {"to", "bob@example.org"}, {"subject", "Hi"}, {"html", "<p>Hi</p>"}, {"sendAt", 4102444800LL}}}}, account_gone},
  });
  // None of the refused save_draft calls wrote a draft, including the one that carried a
  // messageId.
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 0);
}

// A valid draft is queued, its id returned and the outbox woken; a draft the builder refuses, or
// one from an account without SMTP settings, changes nothing.
TEST_F(RoutedCommands, SendMessageQueuesTheMessageAndWakesTheOutbox) {
  const std::int64_t account = add_sending_account("me@example.org");
  json draft = {{"accountId", account}, {"to", "Bob <bob@example.org>"}, {"subject", "Hi"},
                {"html", "<p>Hello</p>"}, {"sendAt", 4102444800LL}};
  const Answer sent = call(context, "send_message", {{"draft", draft}});
  ASSERT_TRUE(sent.ok) << sent.body;
  // Queuing emits only the outbox wake: no mail-changed event.
  EXPECT_EQ(desk.log, std::vector<std::string>{"wake outbox"});
  const json outbox = json::parse(call(context, "list_outbox", json::object()).body);
  ASSERT_EQ(outbox.size(), 1u);
  // The answer body is the queued row's id as JSON.
  EXPECT_EQ(outbox[0]["id"], json::parse(sent.body));
  EXPECT_EQ(outbox[0]["subject"], "Hi");

  // A draft the builder refuses queues nothing and wakes nothing.
  desk.log.clear();
  draft["to"] = "not an address";
  const Answer refused = call(context, "send_message", {{"draft", draft}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "\"not an address\" is not a valid email address.");
  EXPECT_TRUE(desk.log.empty());
  // The outbox still holds only the first message.
  EXPECT_EQ(json::parse(call(context, "list_outbox", json::object()).body).size(), 1u);

  // So does an account without an outgoing server, whose message could
  // never leave.
  draft["to"] = "bob@example.org";
  // add_account gives an account with no SMTP server, unlike add_sending_account.
  draft["accountId"] = add_account("receive-only@example.org");
  const Answer unsendable = call(context, "send_message", {{"draft", draft}});
  EXPECT_FALSE(unsendable.ok);
  EXPECT_EQ(unsendable.body, "This account has no outgoing (SMTP) server.");
  EXPECT_TRUE(desk.log.empty());
  EXPECT_EQ(json::parse(call(context, "list_outbox", json::object()).body).size(), 1u);
}

using ordered = nlohmann::ordered_json;

// The page's stand-ins for the held-message commands answer what the core
// answers: their fixture is this run's answers, the temporary folder given a
// user's home. Compared with what differs from run to run left out: the 16
// random hex digits naming a taken-up message's folder and the time a draft
// was saved. QM_WRITE_GOLDEN=1 writes it anew from this run.
void expect_page_fixture(const std::string& name, const ordered& answers, const std::string& temp_dir) {
  // QM_SOURCE_DIR is set at build time, so the fixture path points into the source tree rather
  // than the build folder.
  const std::string path = std::string(QM_SOURCE_DIR) + "/ui/tests/fixtures/" + name;
  std::string answered = answers.dump(2) + "\n";
  // Replaces every occurrence of this run's temporary folder with one fixed home-style path, so
  // the file does not depend on where the test ran.
  for (std::size_t at; (at = answered.find(temp_dir)) != std::string::npos;)
    answered.replace(at, temp_dir.size(), "/home/maya/.local/share");
  // When the variable is set, the file is written before it is read back, so the comparison then
  // passes by construction.
  if (std::getenv("QM_WRITE_GOLDEN")) std::ofstream(path) << answered;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Masks the port number, the 16 hex digits after a taken-up folder's prefix and the updatedAt
  // number on both sides, so that "returned-attachments/sent-0123456789abcdef/" becomes
  // "returned-attachments/sent-<random>/".
  const auto of_any_run = [](const std::string& text) {
    static const std::regex folder("(returned-attachments/[a-z]+-)[0-9a-f]{16}/");
    static const std::regex saved("(\"updatedAt\": )[0-9]+");
    static const std::regex port("( on port )[0-9]+");
    const std::string named = std::regex_replace(text, port, "$1<port>");
    return std::regex_replace(std::regex_replace(named, folder, "$1<random>/"), saved, "$1<time>");
  };
  EXPECT_EQ(of_any_run(fixture), of_any_run(answered)) << name << " is not what the core answers: QM_WRITE_GOLDEN=1 writes it anew";
}

// The outbox worker over the commands' store, sending to a fake server.
class SendingCommands : public RoutedCommands {
 protected:
  using FakeSmtp = testing_support::FakeSmtp;

  // Every server here uses implicit TLS. drop_after_data makes the server take the message and
  // lose its reply; stall_after_data holds the reply until release() is called.
  static testing_support::FakeSmtpOptions tls(bool drop_after_data = false, bool stall_after_data = false) {
    testing_support::FakeSmtpOptions options;
    options.implicit_tls = true;
    options.drop_after_data = drop_after_data;
    options.stall_after_data = stall_after_data;
    return options;
  }

  // `ahead` puts the outbox's clock later than the system's, so a message
  // scheduled that far ahead is due.
  smtp::Outbox outbox_to(const FakeSmtp& server, std::int64_t ahead = 0) {
    smtp::OutboxContext context;
    // The clock is replaced only when `ahead` is positive; otherwise the outbox keeps its default
    // clock.
    if (ahead > 0) context.now = [ahead] { return ::now() + ahead; };
    context.state = &state;
    context.events = &desk;
    context.waker = &waker;
    // Trusts the fake server's own CA file so its TLS certificate verifies.
    context.smtp.tls.ca_file = server.ca_file();
    context.smtp.step = std::chrono::seconds(30);
    AccountSettings settings;
    // Points the account's SMTP settings at the fake server on localhost, with its port and user.
    settings.smtp = ServerSettings{"localhost", server.port(), Security::tls, FakeSmtp::user};
    // The secret callback ignores the account id and always returns the fake server's user, these
    // settings and its password.
    context.secret = [settings](std::int64_t) -> asio::awaitable<AccountSecret> {
      co_return AccountSecret{FakeSmtp::user, settings, Secret::password(FakeSmtp::password)};
    };
    return smtp::Outbox(std::move(context));
  }

  // Sends a draft through the command and returns the queued id; a refusal is recorded as a test
  // failure and 0 is returned.
  std::int64_t send(const json& draft) {
    const Answer sent = call(context, "send_message", {{"draft", draft}});
    EXPECT_TRUE(sent.ok) << sent.body;
    return sent.ok ? json::parse(sent.body).get<std::int64_t>() : 0;
  }

  json outbox() { return json::parse(call(context, "list_outbox", json::object()).body); }

  // A file written and chosen with "Attach".
  std::string pick(const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    db::remember_picked(*db::lock(state), path);
    return path;
  }

  // A message with `picked` attached, scheduled for tomorrow and taken back:
  // its draft, its content and the folder its files were written into.
  struct TakenBack {
    json draft;
    json content;
    std::filesystem::path folder;
  };
  // sendAt is one day later, so no outbox tick in these tests sends the message before reopen_send
  // takes it back.
  TakenBack take_back(std::int64_t account, const std::string& picked, const std::string& subject) {
    const std::int64_t id = send({{"accountId", account}, {"to", "bob@example.org"}, {"subject", subject},
                                  {"html", "<p>x</p>"}, {"attachments", {picked}}, {"sendAt", ::now() + 86400}});
    const Answer reopened = call(context, "reopen_send", {{"id", id}});
    EXPECT_TRUE(reopened.ok) << reopened.body;
    TakenBack out;
    out.draft = json::parse(reopened.body);
    out.content = json::parse(out.draft["content"].get<std::string>());
    // Taken-back paths have the shape <folder>/<n>/<name>, so two parent_path calls go from
    // ".../sent-x/0/plan.txt" to ".../sent-x".
    const std::filesystem::path file = out.content["attachments"][0].get<std::string>();
    out.folder = file.parent_path().parent_path();
    EXPECT_TRUE(std::filesystem::exists(file));
    return out;
  }

  platform::Runtime rt{1};
  platform::WakeSignal waker;
};

// Undo that comes while the message is with the server: refused with a
// sentence for the page, the row left as it is, the message delivered once.
TEST_F(SendingCommands, CancelOfAMessageInHandIsRefusedAndItArrivesOnce) {
  const std::int64_t account = add_sending_account("me@example.org");
  FakeSmtp server(tls(false, true));
  const std::int64_t id = send({{"accountId", account}, {"to", "bob@example.org"}, {"subject", "Hi"},
                                {"html", "<p>Hello</p>"}, {"sendAt", 0}});
  smtp::Outbox worker = outbox_to(server);
  // The tick runs on another thread, so this thread can issue commands while the server is
  // stalled.
  auto ticking = std::async(std::launch::async, [&] { rt.block_on(worker.tick()); });
  // Blocks until the server holds the message, so the cancel below lands at that point.
  server.wait_for_stalled_data();

  const json before = outbox();
  const Answer refused = call(context, "cancel_send", {{"id", id}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "This message is already being sent.");
  // The refused cancel left the row unchanged.
  EXPECT_EQ(outbox(), before);
  EXPECT_EQ(before.size(), 1u);

  server.release();
  // Waits for the tick to finish after the reply is released.
  ticking.get();
  EXPECT_EQ(server.messages().size(), 1u);
  EXPECT_EQ(outbox(), json::array());
  // Once delivered, the row is gone and cancelling answers "false", as for an unknown id.
  EXPECT_EQ(call(context, "cancel_send", {{"id", id}}).body, "false");
  // A second tick sends nothing more, so the message was delivered once.
  rt.block_on(worker.tick());
  EXPECT_EQ(server.messages().size(), 1u);
}

// A message whose server reply was lost is held: it cannot be cancelled, it
// is listed for the page, and only the user makes it a draft again, with its
// Message-ID, Bcc and attachment, which then goes out as the same message.
// Its Bcc is what the envelope holds beyond To and Cc, read as the sending
// path reads address lists: commas inside quotes split nothing.
TEST_F(SendingCommands, AHeldMessageComesBackAsADraftOnlyWhenTheUserAsks) {
  // XDG_DATA_HOME points at the temporary folder, so files taken back are written under it.
  testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::int64_t account = add_sending_account("me@example.org");
  const std::string a = std::to_string(account);
  const std::string picked = dir.file("notes.txt");
  std::ofstream(picked) << "the notes\n";
  db::remember_picked(*db::lock(state), picked);
  // The Cc holds commas inside quotes, in a quoted local part and in a quoted display name; those
  // must not split addresses.
  const std::int64_t id = send({{"accountId", account}, {"to", "Bob <bob@example.org>"},
                                {"cc", "\"a,b\"@example.org, \"Lindqvist, Maya\" <maya@example.org>"},
                                {"bcc", "dan@example.org"}, {"subject", "Invoice"}, {"html", "<p>Hello</p>"},
                                {"attachments", {picked}}, {"sendAt", 0}});
  // This server drops its reply after the data, so the message reaches it but the outbox cannot
  // know it was delivered.
  FakeSmtp lost(tls(true));
  smtp::Outbox worker = outbox_to(lost);
  rt.block_on(worker.tick());
  ASSERT_EQ(lost.messages().size(), 1u);
  // The Message-ID actually sent, compared later with the resent message.
  const std::optional<std::string> message_id = parse::parse_header(lost.messages()[0].data).message_id;
  ASSERT_TRUE(message_id);

  const std::string held_body = call(context, "held_sends", json::object()).body;
  const json held = json::parse(held_body);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["id"], id);
  EXPECT_EQ(held[0]["subject"], "Invoice");
  EXPECT_TRUE(held[0]["error"].get<std::string>().starts_with("The message may already have been delivered"))
      << held[0];
  // The last event is "send-held " followed by the held row; wrapped in brackets it must equal the
  // held_sends answer.
  EXPECT_EQ("[" + desk.log.back().substr(std::string("send-held ").size()) + "]", held_body);

  const Answer refused = call(context, "cancel_send", {{"id", id}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "This message may already have been delivered, so it cannot be taken back.");
  EXPECT_EQ(outbox().size(), 1u);

  desk.log.clear();
  const Answer reopened = call(context, "reopen_send", {{"id", id}});
  ASSERT_TRUE(reopened.ok) << reopened.body;
  // Reopening schedules a wake for the account after 6 seconds and then emits mail-changed for
  // that account, in that order.
  EXPECT_EQ(desk.log, (std::vector<std::string>{"wake later [" + a + "] after 6", "mail-changed " + a}));
  const json draft = json::parse(reopened.body);
  const json content = json::parse(draft["content"].get<std::string>());
  EXPECT_EQ(draft["accountId"], account);
  EXPECT_EQ(content["to"], "Bob <bob@example.org>");
  EXPECT_EQ(content["cc"], "\"a,b\"@example.org, \"Lindqvist, Maya\" <maya@example.org>");
  EXPECT_EQ(content["bcc"], "dan@example.org");
  EXPECT_EQ(content["subject"], "Invoice");
  EXPECT_NE(content["html"].get<std::string>().find("Hello"), std::string::npos);
  ASSERT_EQ(content["attachments"].size(), 1u);
  const std::string kept = content["attachments"][0];
  EXPECT_TRUE(kept.ends_with("/notes.txt")) << kept;
  // The attachment now points to a copy of the file, not to the picked one.
  EXPECT_NE(kept, picked);
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the notes\n");
  EXPECT_EQ(json::parse(call(context, "list_drafts", json::object()).body).size(), 1u);
  EXPECT_EQ(outbox(), json::array());
  EXPECT_EQ(json::parse(call(context, "held_sends", json::object()).body), json::array());
  // The two answers, in key order, are compared with the page's fixture file.
  ordered answers;
  answers["heldSends"] = ordered::parse(held_body);
  answers["reopenSend"] = ordered::parse(reopened.body);
  expect_page_fixture("held-send.json", answers, dir.path().string());
  // Once reopened, the message is no longer held, so a second reopen is refused.
  const Answer again = call(context, "reopen_send", {{"id", id}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "This message is no longer held in the outbox.");

  // Sent again from the draft: the same Message-ID, delivered once.
  send({{"accountId", account}, {"draftId", draft["id"]}, {"to", content["to"]}, {"cc", content["cc"]},
        {"bcc", content["bcc"]}, {"subject", content["subject"]}, {"html", content["html"]},
        {"attachments", content["attachments"]}, {"sendAt", 0}});
  FakeSmtp good(tls());
  smtp::Outbox second = outbox_to(good);
  rt.block_on(second.tick());
  ASSERT_EQ(good.messages().size(), 1u);
  EXPECT_EQ(parse::parse_header(good.messages()[0].data).message_id, message_id);
  // Envelope recipients are To, then each Cc address, then Bcc: the Cc splits only at the comma
  // outside quotes, giving four in all.
  EXPECT_EQ(good.messages()[0].recipients, (std::vector<std::string>{"bob@example.org", "\"a,b\"@example.org",
                                                                     "maya@example.org", "dan@example.org"}));
  EXPECT_NE(good.messages()[0].data.find("notes.txt"), std::string::npos);
  EXPECT_EQ(outbox(), json::array());
}

// The name and bytes of a message's first attachment; empty without one.
std::string attached_file(const std::string& data) {
  auto part = parse::attachment_part(data, 0);
  return part ? part->name + ": " + part->bytes : "";
}

// Two scheduled messages, each with its own "report.pdf", taken back in turn
// (as Cancel does after a restart, the outbox empty in between) and sent:
// each recipient gets their own file. The outbox never hands an id out
// again, and each taking-back keeps its files in a folder of its own.
TEST_F(SendingCommands, MessagesTakenBackInTurnEachSendTheirOwnFiles) {
  testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::int64_t account = add_sending_account("me@example.org");
  const std::vector<std::pair<std::string, std::string>> people = {{"alice@example.org", "Alice's figures"},
                                                                   {"bob@example.org", "Bob's figures"}};
  std::vector<std::int64_t> ids;
  std::vector<json> contents;
  std::vector<std::int64_t> drafts;
  for (const auto& [to, bytes] : people) {
    // A folder named after each recipient keeps the two same-named files apart.
    const std::filesystem::path folder = dir.path() / to;
    std::filesystem::create_directories(folder);
    const std::string picked = (folder / "report.pdf").string();
    std::ofstream(picked) << bytes;
    db::remember_picked(*db::lock(state), picked);
    ids.push_back(send({{"accountId", account}, {"to", to}, {"subject", "Report"}, {"html", "<p>Attached</p>"},
                        {"attachments", {picked}}, {"sendAt", ::now() + 86400}}));
    const Answer reopened = call(context, "reopen_send", {{"id", ids.back()}});
    ASSERT_TRUE(reopened.ok) << reopened.body;
    const json draft = json::parse(reopened.body);
    drafts.push_back(draft["id"]);
    contents.push_back(json::parse(draft["content"].get<std::string>()));
    EXPECT_EQ(outbox(), json::array());
    // Only the taken-back copy is left to send.
    std::filesystem::remove(picked);
  }
  // The second message got a new id, not the first one's.
  EXPECT_NE(ids[0], ids[1]);
  // The two drafts point at different copies of report.pdf.
  EXPECT_NE(contents[0]["attachments"], contents[1]["attachments"]);

  for (std::size_t i = 0; i < people.size(); ++i)
    send({{"accountId", account}, {"draftId", drafts[i]}, {"to", contents[i]["to"]}, {"subject", "Report"},
          {"html", contents[i]["html"]}, {"attachments", contents[i]["attachments"]}, {"sendAt", 0}});
  FakeSmtp good(tls());
  smtp::Outbox worker = outbox_to(good);
  rt.block_on(worker.tick());
  ASSERT_EQ(good.messages().size(), people.size());
  // Each delivered message goes to one recipient; finding that person checks that the attachment
  // carries their own bytes.
  for (const auto& message : good.messages()) {
    ASSERT_EQ(message.recipients.size(), 1u);
    const auto person = std::find_if(people.begin(), people.end(),
                                     [&](const auto& p) { return p.first == message.recipients[0]; });
    ASSERT_NE(person, people.end()) << message.recipients[0];
    EXPECT_EQ(attached_file(message.data), "report.pdf: " + person->second) << person->first;
  }
}

// The folder a taking-back writes its files into goes with its draft: at
// once when the draft is discarded; when it is sent, once no Undo can bring
// it back (at the next start). A draft still open keeps its files.
TEST_F(SendingCommands, TakenBackFilesGoWithTheirDraft) {
  testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::int64_t account = add_sending_account("me@example.org");
  const std::string picked = pick("plan.txt", "the plan");
  const std::filesystem::path files_dir = drafts::taken_files_dir();

  const TakenBack discarded = take_back(account, picked, "Discarded");
  // The taken-back folder sits directly in the taken-files folder.
  EXPECT_EQ(discarded.folder.parent_path(), files_dir);
  ASSERT_TRUE(call(context, "delete_draft", {{"id", discarded.draft["id"]}}).ok);
  EXPECT_FALSE(std::filesystem::exists(discarded.folder));

  const TakenBack open = take_back(account, picked, "Still open");
  const TakenBack sent = take_back(account, picked, "Sent");
  // The sent draft is due 10 seconds later, and the outbox below runs with its clock 60 seconds
  // ahead, so the message is due at once.
  send({{"accountId", account}, {"draftId", sent.draft["id"]}, {"to", "bob@example.org"}, {"subject", "Sent"},
        {"html", "<p>x</p>"}, {"attachments", sent.content["attachments"]}, {"sendAt", ::now() + 10}});
  ASSERT_TRUE(call(context, "delete_draft", {{"id", sent.draft["id"]}}).ok);
  // Its Undo would bring the draft back with these files.
  EXPECT_TRUE(std::filesystem::exists(sent.folder));
  FakeSmtp good(tls());
  smtp::Outbox worker = outbox_to(good, 60);
  rt.block_on(worker.tick());
  ASSERT_EQ(good.messages().size(), 1u);
  EXPECT_EQ(attached_file(good.messages()[0].data), "plan.txt: the plan");

  // Run as at start-up: the sent draft's folder goes, but the still-open draft keeps its own
  // folder.
  drafts::remove_unnamed_taken_files(*db::lock(state), files_dir);
  EXPECT_FALSE(std::filesystem::exists(sent.folder));
  EXPECT_TRUE(std::filesystem::exists(open.folder));
}

// A draft keeps every folder its attachment paths point into, also one its
// row does not name (a draft stored by a version that named none): by the
// folder name the path's shape gives, and as the file system resolves the
// path, whatever the folder's name, the path's depth in it or its spelling.
// The start-up clean-up removes only what no draft points into, and a
// discarded draft's folder stays while another draft's files lie in it.
TEST_F(SendingCommands, NoCleanUpRemovesAFolderADraftsFilesLieIn) {
  testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::int64_t account = add_sending_account("me@example.org");
  const std::filesystem::path files_dir = drafts::taken_files_dir();
  const auto put = [&](const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    // Each file's content is its own name.
    std::ofstream(file) << file.filename().string();
    return file.string();
  };
  int drafts_made = 0;
  // Saves a draft directly through db::save_draft, giving each a distinct Message-ID (d1@, d2@, …)
  // and optionally naming its taken folder.
  const auto draft = [&](const json& content, std::optional<std::string> folder = std::nullopt) {
    db::DraftSave save;
    save.account_id = account;
    save.content = content.dump();
    save.message_id = "d" + std::to_string(++drafts_made) + "@example.org";
    save.taken_folder = std::move(folder);
    return db::save_draft(*db::lock(state), save);
  };
  const std::string hex = "0123456789abcdef";
  // A symlink to the temporary folder, used to spell a path into the taken-files folder another
  // way.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "link");
  const std::string numbered = put(files_dir / "3" / "0" / "report.pdf");
  const std::string deeper = put(files_dir / "notes" / "0" / "kept" / "list.txt");
  put(files_dir / "7" / "0" / "plan.txt");
  // Reaches the same plan.txt as the line above through the symlink and a "." segment.
  const std::string respelled =
      (dir.path() / "link" / "org.quillmere.app" / "returned-attachments" / "." / "7" / "0" / "plan.txt").string();
  const std::string shared = put(files_dir / ("sent-" + hex) / "0" / "a.txt");
  // A folder named with the same prefix and sixteen hex digits that no draft points into; it is
  // the one the clean-up must remove.
  put(files_dir / ("sent-" + std::string(15, '0') + "f") / "0" / "old.pdf");
  draft({{"to", "bob@example.org"}, {"attachments", {numbered}}});
  draft({{"attachments", {"/home/u/elsewhere.txt", deeper}}});
  draft({{"attachments", {respelled}}});
  // Drafts whose content is not an object, or not JSON at all, are stored too; the clean-up must
  // work around them.
  draft(json("not an object"));
  // Only this draft names the shared folder; the next draft points at the same file without naming
  // it.
  const std::int64_t first = draft({{"attachments", {shared}}}, "sent-" + hex);
  draft({{"attachments", {shared}}});
  db::save_draft(*db::lock(state), db::DraftSave{{}, account, "not JSON", 0, "x@example.org"});

  drafts::remove_unnamed_taken_files(*db::lock(state), files_dir);
  // Every folder some draft points into survives, including the respelled and deeper paths.
  for (const std::string& file : {numbered, deeper, respelled, shared}) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_FALSE(std::filesystem::exists(files_dir / ("sent-" + std::string(15, '0') + "f")));

  // Deleting the draft that named the shared folder leaves the folder, because the other draft's
  // file lies in it.
  ASSERT_TRUE(call(context, "delete_draft", {{"id", first}}).ok);
  EXPECT_TRUE(std::filesystem::exists(shared));
}

// Only the message itself keeps a discarded draft's files while it waits:
// another scheduled message that quotes the draft's Message-ID in its text
// does not.
TEST_F(SendingCommands, AMessageQuotingADraftsIdKeepsNoneOfItsFiles) {
  testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::int64_t account = add_sending_account("me@example.org");
  const std::string picked = pick("plan.txt", "the plan");
  const TakenBack plan = take_back(account, picked, "Plan");
  // The Message-ID stored with the reopened draft, quoted in the next message's body.
  std::optional<std::string> message_id = db::draft(*db::lock(state), plan.draft["id"].get<std::int64_t>())->message_id;
  ASSERT_TRUE(message_id);
  // The body quotes the id escaped, bare and in angle brackets; none of these may keep the draft's
  // folder.
  send({{"accountId", account}, {"to", "carol@example.org"}, {"subject", "About the plan"},
        {"html", "<p>Its id was &lt;" + *message_id + "&gt;, " + *message_id + " and <" + *message_id + "></p>"},
        {"sendAt", ::now() + 86400}});
  ASSERT_TRUE(std::filesystem::exists(plan.folder));
  ASSERT_TRUE(call(context, "delete_draft", {{"id", plan.draft["id"]}}).ok);
  // The folder went with the draft, whatever the other message's text holds.
  EXPECT_FALSE(std::filesystem::exists(plan.folder));
}

// Undo of a message already sent, pressed after another message was
// scheduled: the Undo finds nothing to take back, and the scheduled message
// stays and is delivered at its time.
TEST_F(SendingCommands, UndoOfASentMessageLeavesTheNextOneScheduled) {
  const std::int64_t account = add_sending_account("me@example.org");
  FakeSmtp good(tls());
  const std::int64_t sent = send({{"accountId", account}, {"to", "ann@example.org"}, {"subject", "Now"},
                                  {"html", "<p>Now</p>"}, {"sendAt", 0}});
  smtp::Outbox worker = outbox_to(good);
  rt.block_on(worker.tick());
  ASSERT_EQ(good.messages().size(), 1u);
  ASSERT_EQ(outbox(), json::array());

  const std::int64_t later = send({{"accountId", account}, {"to", "bob@example.org"}, {"subject", "Later"},
                                   {"html", "<p>Later</p>"}, {"sendAt", ::now() + 3600}});
  EXPECT_NE(later, sent);
  // Cancelling the sent id answers "false" and must not touch the other row or make a draft.
  EXPECT_EQ(call(context, "cancel_send", {{"id", sent}}).body, "false");
  const json waiting = outbox();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["id"], later);
  EXPECT_EQ(json::parse(call(context, "list_drafts", json::object()).body), json::array());

  // With the real clock the later message is not yet due, so this tick sends nothing.
  rt.block_on(worker.tick());
  EXPECT_EQ(good.messages().size(), 1u);  // not before its time
  // An outbox whose clock is 3660 seconds ahead finds the later message due.
  smtp::Outbox an_hour_later = outbox_to(good, 3600 + 60);
  rt.block_on(an_hour_later.tick());
  ASSERT_EQ(good.messages().size(), 2u);
  EXPECT_EQ(good.messages()[1].recipients, std::vector<std::string>{"bob@example.org"});
  EXPECT_EQ(outbox(), json::array());
}

// An attachment whose name is longer than a file name may be (100 times
// "€", 300 bytes) comes back with a message taken back: shortened on disk,
// shown and sent under the mail's name.
TEST_F(SendingCommands, AnAttachmentNameTooLongForTheFileSystemComesBack) {
  testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const std::int64_t account = add_sending_account("me@example.org");
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\u20ac";
  const std::string picked = dir.file("short.bin");
  std::ofstream(picked) << "the long one";
  db::remember_picked(*db::lock(state), picked);
  const std::int64_t id =
      send({{"accountId", account}, {"to", "bob@example.org"}, {"subject", "Long"}, {"html", "<p>x</p>"},
            {"attachments", {picked}}, {"attachmentNames", {{{"path", picked}, {"name", long_name}}}},
            {"sendAt", ::now() + 86400}});

  const Answer reopened = call(context, "reopen_send", {{"id", id}});
  ASSERT_TRUE(reopened.ok) << reopened.body;
  const json content = json::parse(json::parse(reopened.body)["content"].get<std::string>());
  ASSERT_EQ(content["attachments"].size(), 1u);
  const std::string kept = content["attachments"][0];
  const std::string on_disk = std::filesystem::path(kept).filename().string();
  // The on-disk name is at most 255 bytes and a prefix of the long name.
  EXPECT_LE(on_disk.size(), 255u);
  EXPECT_TRUE(long_name.starts_with(on_disk)) << on_disk;
  // attachmentNames maps the kept path to the full name, so the page shows it and the message is
  // sent under it.
  EXPECT_EQ(content["attachmentNames"], json::array({{{"path", kept}, {"name", long_name}}}));

  send({{"accountId", account}, {"draftId", json::parse(reopened.body)["id"]}, {"to", "bob@example.org"},
        {"subject", "Long"}, {"html", content["html"]}, {"attachments", content["attachments"]},
        {"attachmentNames", content["attachmentNames"]}, {"sendAt", 0}});
  FakeSmtp good(tls());
  smtp::Outbox worker = outbox_to(good);
  rt.block_on(worker.tick());
  ASSERT_EQ(good.messages().size(), 1u);
  // The delivered part carries the full 300-byte name, not the shortened one.
  EXPECT_EQ(attached_file(good.messages()[0].data), long_name + ": the long one");
}

// save_draft and delete_draft go to start_in_order, not start_task; a test queue here runs them
// one at a time in the order they were sent.
TEST_F(RoutedCommands, DraftWritesRunOffTheLoopInTheOrderSent) {
  const std::int64_t account = add_account("me@example.org");
  std::vector<std::function<void()>> in_order, tasks;
  context.start_in_order = [&](std::function<void()> task) { in_order.push_back(std::move(task)); };
  context.start_task = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };

  Answer first;
  commands::dispatch(context, "save_draft", {{"accountId", account}, {"content", R"({"subject":"one"})"}},
                     recording(first));
  // The save is queued and not answered until its turn comes.
  ASSERT_EQ(in_order.size(), 1u);
  EXPECT_EQ(first.calls, 0);
  // The event loop goes on answering while the write waits for its turn.
  EXPECT_EQ(json::parse(call(context, "list_drafts", json::object()).body), json::array());
  in_order[0]();
  ASSERT_TRUE(first.ok) << first.body;
  // The save's answer is the new draft's id.
  const json id = json::parse(first.body);

  // A later version and the draft's removal, sent before either ran, land
  // in that order: the removal is not undone by the save before it.
  Answer second, deleted;
  commands::dispatch(context, "save_draft", {{"id", id}, {"accountId", account}, {"content", R"({"subject":"two"})"}},
                     recording(second));
  commands::dispatch(context, "delete_draft", {{"id", id}}, recording(deleted));
  // A second save and the delete join the same queue behind the first; nothing went to start_task.
  ASSERT_EQ(in_order.size(), 3u);
  EXPECT_TRUE(tasks.empty());
  in_order[1]();
  // After the second save runs, the listing shows its content.
  EXPECT_EQ(json::parse(call(context, "list_drafts", json::object()).body)[0]["content"], R"({"subject":"two"})");
  in_order[2]();
  EXPECT_TRUE(second.ok && deleted.ok) << second.body << deleted.body;
  EXPECT_EQ(json::parse(call(context, "list_drafts", json::object()).body), json::array());

  // Dropped unrun (the program ending), a write still answers once.
  Answer dropped;
  commands::dispatch(context, "save_draft", {{"accountId", account}, {"content", "{}"}}, recording(dropped));
  // Clearing the queue destroys the write unrun; the call is still answered once, as a refusal.
  in_order.clear();
  EXPECT_EQ(dropped.calls, 1);
  EXPECT_FALSE(dropped.ok);
}

// check_update and install_update each run as a task; the check fetches the feed once, and the
// install is refused for a copy the system manages.
TEST_F(RoutedCommands, UpdateCommandsRunAsTasks) {
  // Not an AppImage: a copy that the system updates, not the app.
  testing_support::ScopedEnv no_image("APPIMAGE", std::nullopt);
  testing_support::HttpsServer server;
  // The feed answers with a version 99.0.0, which the check reports.
  server.route("/latest.json", testing_support::HttpsServer::Reply{200, R"({"version":"99.0.0","notes":"New"})"});
  state.updates->endpoints.feed_url = server.url("/latest.json");
  // Trusts the test server's CA file for the feed request.
  state.updates->endpoints.http.ca_file = server.ca_file();
  std::vector<std::function<void()>> tasks;
  context.start_task = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };

  Answer checked;
  commands::dispatch(context, "check_update", json::object(), recording(checked));
  Answer installed;
  commands::dispatch(context, "install_update", json::object(), recording(installed));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(checked.calls, 0);
  // The tasks run in dispatch order: the check first, then the install.
  for (auto& task : tasks) task();
  EXPECT_EQ(checked.calls, 1);
  EXPECT_TRUE(checked.ok) << checked.body;
  EXPECT_EQ(json::parse(checked.body)["version"], "99.0.0");
  // The feed was requested once in all.
  EXPECT_EQ(server.requests_to("/latest.json").size(), 1u);
  // The offer found is the one the status command reports.
  EXPECT_EQ(call(context, "update_status", json::object()).body, checked.body);
  EXPECT_EQ(installed.calls, 1);
  EXPECT_FALSE(installed.ok);
  // The install is refused with updates::system_owned_text.
  EXPECT_EQ(installed.body, updates::system_owned_text);
}

// Only the first answer reaches the recorder: a later reject, and an answer through a moved-to
// Reply, are dropped, and destroying either Reply adds none.
TEST(CommandReply, OnlyTheFirstAnswerCounts) {
  Answer a;
  {
    commands::Reply reply = recording(a);
    reply.resolve("1");
    reply.reject("late");
    // Moving the Reply carries its answered state, so `moved` cannot answer again.
    commands::Reply moved = std::move(reply);
    moved.resolve("2");
  }
  // After both Replies are destroyed at the end of the block, the recorder still shows one call,
  // with body "1".
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.body, "1");
}

}  // namespace
