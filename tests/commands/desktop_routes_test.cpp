// The commands that show a file dialog or send mail for the user, routed
// through the command table over a real store, with stand-ins for the
// dialogs and the opener. Every invocation is answered exactly once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "smtp/outbox.hpp"
#include "support/commands_fixture.hpp"
#include "support/fake_smtp.hpp"
#include "support/recorded_answer.hpp"
#include "support/run_async.hpp"

namespace {

using nlohmann::json;

using testing_support::Answer;
using testing_support::recording;

class DesktopRoutes : public commands_test::CommandsTest {
 protected:
  commands::Context context{&state, nullptr, nullptr, &events, &waker, &opener, &dialogs};

  // Forwards to the shared helper with this fixture's context, so each test passes only the
  // command name and its arguments.
  Answer call(const std::string& name, const json& args) { return testing_support::call(context, name, args); }
  // Returns the paths that pick_attachments remembered, in insertion order by rowid.
  std::vector<std::string> picked() {
    std::vector<std::string> out;
    db::Statement s = conn.prepare("SELECT path FROM picked_files ORDER BY rowid");
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
};

TEST_F(DesktopRoutes, SavingAsksFirstAndACancelledDialogFetchesNothing) {
  // The state has no session pool: any attempt to reach the server would
  // fail loudly, so a cancel must answer before the fetch.
  const std::int64_t on_server = add_message(account, inbox, {.uid = 4});
  struct Case {
    const char* name;
    json args;
    std::string suggestion;
  };
  // Each case shows how the suggested name is derived: "../../etc/" becomes "etc", ".." alone
  // falls back to "file", and "dir/Report.PDF" keeps only its last component. Index 2 need not
  // exist, because the cancel answers before any lookup.
  const Case cases[] = {
      {"save_message", {{"id", on_server}, {"name", "Hello.eml"}}, "Hello.eml"},
      {"save_message", {{"id", on_server}, {"name", "../../etc/"}}, "etc"},
      {"save_attachment", {{"id", on_server}, {"index", 0}, {"name", ".."}}, "file"},
      {"save_attachment", {{"id", on_server}, {"index", 2}, {"name", "dir/Report.PDF"}}, "Report.PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    // Cleared on each pass so every case checks only its own suggestion.
    dialogs.suggestions.clear();
    const Answer a = call(c.name, c.args);
    EXPECT_EQ(a.calls, 1);
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "false");
    EXPECT_EQ(dialogs.suggestions, std::vector<std::string>{c.suggestion});
  }

  // A path chosen for a message that is still being moved: the fetch's own
  // text, and no file.
  const std::int64_t moving = add_message(account, inbox, {.uid = std::nullopt});
  // A path is scripted here so the dialog is accepted, and the failure must come from the fetch of
  // the message that has no uid.
  dialogs.save_answer = dir.file("saved.eml");
  for (const json& args : {json{{"id", moving}, {"name", "a.eml"}}, json{{"id", moving}, {"index", 0}, {"name", "a"}}}) {
    const Answer a = call(args.contains("index") ? "save_attachment" : "save_message", args);
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "This message is still being moved. Try again in a moment.");
  }
  // The failed fetch must not leave a file behind at the chosen path.
  EXPECT_FALSE(std::filesystem::exists(*dialogs.save_answer));
}

TEST_F(DesktopRoutes, OpeningAnAttachmentRefusesUnsafeTypesBeforeAnyFetch) {
  const std::int64_t m = add_message(account, inbox, {.uid = 5});
  // Each name is refused on its type alone: an executable, HTML, no extension, and "..", which the
  // message reports as "attachment".
  for (const char* name : {"setup.exe", "page.html", "noext", ".."}) {
    SCOPED_TRACE(name);
    const std::string safe = std::string(name) == ".." ? "attachment" : name;
    const Answer a = call("open_attachment", {{"id", m}, {"index", 0}, {"name", name}});
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, "For your safety Quillmere does not open this kind of file from mail. Save " + safe +
                          " first if you trust the sender.");
  }
  // The explicit length keeps the bytes after the embedded NUL; such a name gets the unreadable
  // text instead of the type refusal, and nothing is opened.
  const Answer nul = call("open_attachment", {{"id", m}, {"index", 0}, {"name", std::string("evil.sh\0.pdf", 12)}});
  EXPECT_EQ(nul.body, "That attachment could not be read.");
  // An allowed type goes on to the fetch.
  const std::int64_t moving = add_message(account, inbox, {.uid = std::nullopt});
  // A permitted type passes the check and reaches the fetch, which fails because the message is
  // still being moved.
  const Answer fetched = call("open_attachment", {{"id", moving}, {"index", 0}, {"name", "report.pdf"}});
  EXPECT_EQ(fetched.body, "This message is still being moved. Try again in a moment.");
  EXPECT_TRUE(opener.files.empty());
}

TEST_F(DesktopRoutes, PickedFilesAreRememberedInOrderAndOnlyThoseOpen) {
  // Cancelled: an empty list and nothing remembered.
  Answer a = call("pick_attachments", json::object());
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "[]");
  EXPECT_TRUE(picked().empty());

  // The first name contains a space, and the two are not in alphabetical order, so the result must
  // keep the order in which they were picked.
  const std::string first = dir.file("b report.pdf"), second = dir.file("a.txt");
  for (const std::string& path : {first, second}) std::ofstream(path) << "x";
  dialogs.pick_answer = {first, second};
  a = call("pick_attachments", json::object());
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(json::parse(a.body), json({first, second}));
  EXPECT_EQ(picked(), (std::vector<std::string>{first, second}));
  // Counts each time the dialog was shown: the cancelled pick and this one.
  EXPECT_EQ(dialogs.picks, 2);

  EXPECT_TRUE(call("open_picked_file", {{"path", second}}).ok);
  EXPECT_EQ(opener.files, std::vector<std::string>{second});
  // The same file, spelled with a doubled slash, is refused, so only a path that matches what was
  // remembered can be opened.
  EXPECT_EQ(call("open_picked_file", {{"path", dir.path().string() + "//a.txt"}}).body,
            "Only files you attached can be opened.");
}

TEST_F(DesktopRoutes, DialogCommandsRunAsTasksAndWaitForTheirDialogs) {
  std::vector<std::function<void()>> tasks;
  // Capturing start_task holds the dialog commands back, so the test can see that no dialog is
  // shown until each task runs.
  context.start_task = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
  Answer picked_answer, saved_answer;
  commands::dispatch(context, "pick_attachments", json::object(), recording(picked_answer));
  // No save path is scripted, so when this task runs the dialog cancels and the answer is false
  // without any fetch.
  commands::dispatch(context, "save_message", {{"id", 1}, {"name", "x.eml"}}, recording(saved_answer));
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(dialogs.picks, 0);  // nothing shown before the task runs
  for (auto& task : tasks) task();
  EXPECT_EQ(picked_answer.calls, 1);
  EXPECT_EQ(picked_answer.body, "[]");
  EXPECT_EQ(saved_answer.calls, 1);
  EXPECT_EQ(saved_answer.body, "false");

  // Without the dialogs (no window yet) the commands are refused, once.
  context.dialogs = nullptr;
  context.start_task = nullptr;
  for (const char* name : {"pick_attachments", "save_message"}) {
    const Answer a = call(name, {{"id", 1}, {"name", "x.eml"}});
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.body, std::string("The application is still starting; command ") + name + " cannot run yet.");
  }
}

TEST_F(DesktopRoutes, UnsubscribeByMailIsBuiltQueuedAndSent) {
  // The stored unsubscribe data offers only a mailto link with a percent-encoded subject and body,
  // and one-click is off.
  const std::int64_t m = add_message(
      account, inbox,
      {.uid = 6, .unsubscribe = R"({"https":null,"mailto":"mailto:leave@list.example?subject=Stop%20please&body=a%20%26%20b%20%3C%20c","oneClick":false})"});
  const Answer a = call("unsubscribe", {{"id", m}});
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, "\"mailed\"");
  // The outbox waker was nudged once, and exactly one queued row is already due.
  EXPECT_EQ(waker.outbox, 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE send_after <= unixepoch()"), 1);

  // The outbox worker sends it like any other message.
  testing_support::FakeSmtpOptions options;
  options.implicit_tls = true;
  testing_support::FakeSmtp server(options);
  // A single-thread runtime runs one outbox tick to completion against the fake server over
  // implicit TLS, trusting the server's CA file.
  platform::Runtime rt{1};
  platform::WakeSignal wake;
  smtp::OutboxContext outbox_context;
  outbox_context.state = &state;
  outbox_context.events = &events;
  outbox_context.waker = &wake;
  outbox_context.smtp.tls.ca_file = server.ca_file();
  // Points the account's SMTP settings at the fake server with its fixed credentials; this address
  // becomes the envelope sender.
  outbox_context.secret = [&server](std::int64_t) -> asio::awaitable<AccountSecret> {
    AccountSettings settings;
    settings.smtp = ServerSettings{"localhost", server.port(), Security::tls, testing_support::FakeSmtp::user};
    co_return AccountSecret{"me@example.org", settings, Secret::password(testing_support::FakeSmtp::password)};
  };
  outbox_context.wake_account = [](std::int64_t) {};
  smtp::Outbox outbox(std::move(outbox_context));
  rt.block_on(outbox.tick());

  const auto sent = server.messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mail_from, "me@example.org");
  EXPECT_EQ(sent[0].recipients, std::vector<std::string>{"leave@list.example"});
  const std::string& data = sent[0].data;
  // Keeps the headers through the CRLF that ends the last one, so "\r\nName:" searches match any
  // header except the first, which rfind checks at position 0.
  const std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nTo: leave@list.example\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nSubject: Stop please\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("<me@example.org>\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.rfind("From: ", 0), 0u) << head;
  // The unsubscribe mail is a new message, so it has no copy recipients and no threading headers.
  for (const char* absent : {"\r\nCc:", "\r\nBcc:", "\r\nIn-Reply-To:", "\r\nReferences:"})
    EXPECT_EQ(head.find(absent), std::string::npos) << absent;
  // The percent-decoded body text is HTML-escaped and wrapped in a paragraph.
  EXPECT_NE(data.find("<p>a &amp; b &lt; c</p>"), std::string::npos) << data;
  // A successful send removes the queued row.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

}  // namespace
