// The sync engine's pure parts: folder list, notification text, the body
// cut-off, the "mail-changed" limit, accounts of messages, wake-ups.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/app_state.hpp"
#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "platform/runtime.hpp"
#include "support/store_fixture.hpp"
#include "sync/headers.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"
#include "imap/session.hpp"
#include "sync/task.hpp"
#include "sync/wake.hpp"

using namespace sync;

namespace {

// Builds one LIST reply entry in ListEntry's field order: the attributes, the hierarchy delimiter
// (nullopt when the server gives none) and the raw mailbox name.
imap::ListEntry entry(std::vector<std::string> attributes, std::optional<char> delimiter, std::string name) {
  return imap::ListEntry{std::move(attributes), delimiter, std::move(name)};
}

// Records what UiNotifier sends through both UI interfaces, so one object can be passed as event
// sink and as notification sink, and its calls can be read back in order.
struct RecordingUi : desktop::Events, desktop::Notifications {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<Notification> shown;
  void emit(std::string_view event, std::string payload) noexcept override { events.emplace_back(event, payload); }
  void notify(const std::string& title, const std::string& body) noexcept override {
    shown.push_back({title, body});
  }
};

}  // namespace

// Only a failure of the connection ends a run; a command whose answer could
// not be read fails on a connection that still works, so its folder is
// skipped and the run goes on.
TEST(ConnectionGone, OnlyFailuresOfTheConnection) {
  // Built from a real Completion, so the case below uses the exact text describe() produces for an
  // unreadable answer; that text must not count as a lost connection.
  imap::Completion unreadable;
  unreadable.unreadable = "* 5 SEARCH x";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"connection lost", true},
      {"io: end of file", true},
      {"parse: completion for another command (A7)", true},
      {unreadable.describe(), false},
      {"no response: code: None, info: refused", false},
  };
  for (const auto& [text, gone] : cases) EXPECT_EQ(sync::connection_gone(text), gone) << text;
}

TEST(FolderList, RolesNamesAndSkippedFolders) {
  // The expected list shows the rules. The first folder flagged \Sent takes the role, so the later
  // plain "Sent" stays custom, while a second \Sent flag still gets it. \Noselect, \NonExistent,
  // \All, \Flagged and the bracketed provider folders are left out, but a plain top-level
  // "Important" is kept.
  auto folders = listed_folders({
      entry({"\\HasNoChildren", "\\Sent"}, '/', "Sent Messages"),
      entry({"\\HasNoChildren"}, '/', "Sent"),            // the role is held already
      entry({"\\Sent"}, '/', "Other Sent"),               // special-use roles may repeat
      entry({"\\Noselect", "\\HasChildren"}, '/', "Work"),
      entry({"\\NonExistent"}, '/', "Gone"),
      entry({}, '/', "Work/Entw&APw-rfe"),
      entry({"\\All"}, '/', "[Gmail]/All Mail"),
      entry({"\\Flagged"}, '/', "[Gmail]/Starred"),
      entry({}, '/', "[Gmail]/Important"),
      entry({}, '/', "Important"),
      entry({}, '.', "INBOX.Trash"),                      // last component of an INBOX. name
      entry({}, '.', "INBOX.Drafts"),
      entry({"\\Junk"}, std::nullopt, "Spam"),
      entry({"\\HasChildren"}, '/', "inbox"),
  });
  // Each entry reads (name as listed, display name, role). The display name is the last component
  // after the delimiter, decoded from the mailbox name encoding, and lower-case "inbox" still gets
  // the inbox role and the name "Inbox".
  std::vector<ListedFolder> expected = {
      {"Sent Messages", "Sent Messages", "sent"}, {"Sent", "Sent", "custom"},
      {"Other Sent", "Other Sent", "sent"},       {"Work/Entw&APw-rfe", "Entwürfe", "custom"},
      {"Important", "Important", "custom"},       {"INBOX.Trash", "Trash", "trash"},
      {"INBOX.Drafts", "Drafts", "drafts"},       {"Spam", "Spam", "junk"},
      {"inbox", "Inbox", "inbox"},
  };
  EXPECT_EQ(folders, expected);
}

TEST(FolderList, AListWithoutInboxIsAnError) {
  try {
    listed_folders({entry({}, '/', "Archive")});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "The server's folder list has no INBOX.");
  }
  // An empty list fails the same INBOX check and throws as well.
  EXPECT_THROW(listed_folders({}), Error);
}

TEST(Notification, TitleAndBody) {
  // One item gives the sender as title and the subject as body, with <, > and & escaped as
  // entities. More items give a count as title and at most three sender names as body, so four and
  // five items share the same body.
  std::vector<MailItem> items = {{"Ann", "Hi <b>&"}, {"Bob", "b"}, {"Cy", "c"}, {"Di", "d"}, {"Ed", "e"}};
  EXPECT_EQ(notification_for({items[0]}), (Notification{"Ann", "Hi &lt;b&gt;&amp;"}));
  EXPECT_EQ(notification_for({items[0], items[1]}), (Notification{"2 new messages", "Ann, Bob"}));
  EXPECT_EQ(notification_for({items[0], items[1], items[2], items[3]}),
            (Notification{"4 new messages", "Ann, Bob, Cy"}));
  EXPECT_EQ(notification_for(items), (Notification{"5 new messages", "Ann, Bob, Cy"}));
}

TEST(BodyCutoff, StrictSignedDecimal) {
  // The setting counts days back from now: "90" gives 1'800'000'000 - 90*86400 = 1'792'224'000.
  // Blanks, letters, a lone sign, zero, negatives, an unset value and anything above INT64_MAX all
  // give 0. The largest int64 day count saturates the subtraction at INT64_MIN instead of
  // overflowing.
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::optional<std::string> text;
    std::int64_t cutoff;
  };
  for (const Case& c : std::vector<Case>{{"90", now - 90 * 86400},
                                         {"+90", now - 90 * 86400},
                                         {"0", 0},
                                         {"", 0},
                                         {std::nullopt, 0},
                                         {"-5", 0},
                                         {"abc", 0},
                                         {" 90", 0},
                                         {"90 ", 0},
                                         {"+", 0},
                                         {"9223372036854775808", 0},
                                         {"9223372036854775807", INT64_MIN}}) {
    EXPECT_EQ(body_cutoff(c.text, now), c.cutoff) << c.text.value_or("(unset)");
  }
}

TEST(UiNotifierTest, MailChangedAtMostOncePerIntervalAndTheLastIsNeverDropped) {
  testing_support::TempDir dir;
  auto db = std::make_shared<db::Shared>(store::open(dir.file("q.db"), store_test::kKey));
  auto ui = std::make_shared<RecordingUi>();
  asio::io_context io;
  {
    // With a 50 ms interval the first change goes out at once and the other nine are held as one.
    // The held event waits on io, which nothing runs inside this block.
    UiNotifier notifier(db, ui, ui, io.get_executor(), std::chrono::milliseconds(50));
    for (int i = 0; i < 10; ++i) notifier.changed(7);
    // Progress is not throttled: it is sent at once as a JSON object whose members keep this
    // order.
    notifier.progress(Progress{7, "idle", 0, 0, ""});
    // Ten changes at once: one event now, one when the interval has passed.
    ASSERT_EQ(ui->events.size(), 2u);
    EXPECT_EQ(ui->events[0], (std::pair<std::string, std::string>{"mail-changed", "7"}));
    EXPECT_EQ(ui->events[1].first, "sync-progress");
    EXPECT_EQ(ui->events[1].second, R"({"accountId":7,"phase":"idle","done":0,"total":0,"message":""})");
  }
  io.run();  // the notifier is gone; its held change still goes out
  ASSERT_EQ(ui->events.size(), 3u);
  EXPECT_EQ(ui->events[2], (std::pair<std::string, std::string>{"mail-changed", "7"}));
}

TEST(UiNotifierTest, NotificationsSettingOff) {
  testing_support::TempDir dir;
  auto db = std::make_shared<db::Shared>(store::open(dir.file("q.db"), store_test::kKey));
  auto ui = std::make_shared<RecordingUi>();
  asio::io_context io;
  UiNotifier notifier(db, ui, ui, io.get_executor());
  struct Case {
    std::optional<std::string> value;
    bool shown;
  };
  // Only the exact lower-case "off" silences notifications; "OFF", no setting at all and "on" each
  // let one notification through.
  for (const Case& c : std::vector<Case>{{"off", false}, {"OFF", true}, {std::nullopt, true}, {"on", true}}) {
    {
      // The guard is released at the end of this block, before new_mail runs.
      db::Guard g = db::lock(*db);
      if (c.value) db::set_setting(*g, "notifications", *c.value);
      else db::delete_setting(*g, "notifications");
    }
    ui->shown.clear();
    notifier.new_mail(1, {{"Ann", "Hello"}});
    EXPECT_EQ(ui->shown.size(), c.shown ? 1u : 0u) << c.value.value_or("(unset)");
  }
  // A failed read lets it through.
  db::lock(*db)->exec("DROP TABLE settings");
  ui->shown.clear();
  notifier.new_mail(1, {{"Ann", "Hello"}});
  EXPECT_EQ(ui->shown.size(), 1u);
}

class AccountsOf : public store_test::StoreTest {};

TEST_F(AccountsOf, SortedUniqueSkippingUnknownIds) {
  auto a = add_account("a@example.org");
  auto b = add_account("b@example.org");
  auto fa = add_folder(a, "INBOX", "inbox");
  auto fb = add_folder(b, "INBOX", "inbox");
  auto m1 = add_message(b, fb, {});
  auto m2 = add_message(a, fa, {});
  auto m3 = add_message(a, fa, {.uid = std::nullopt});  // a local copy still counts
  // accounts_of reads through a second connection, opened on the fixture's database file after all
  // rows are written.
  db::Shared shared(store::open(dir.file("quillmere.db"), store_test::kKey));
  // The duplicate m1 counts once and the unknown id 999 is skipped. The ids come back sorted, so a
  // comes before b even though b's message is listed first. A message without a uid still names
  // its account.
  EXPECT_EQ(accounts_of(shared, {m1, m2, m1, 999, m3}), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(accounts_of(shared, {}), (std::vector<std::int64_t>{}));
}

TEST(Wakeups, WakeAccountSyncNowAndWakeLater) {
  platform::Runtime rt(2);
  auto state = std::make_shared<AppState>();
  state->engine = std::make_shared<Engine>();
  state->engine->executor = rt.context().get_executor();
  auto one = std::make_shared<platform::WakeSignal>();
  auto two = std::make_shared<platform::WakeSignal>();
  // Signals are keyed by account id; account 3 has none, so waking it does nothing.
  state->wakers->signals[1] = one;
  state->wakers->signals[2] = two;
  // Waits at most 1 ms and tells whether the signal, not the timeout, ended the wait; the wait
  // also uses up a set signal.
  auto woken = [&](platform::WakeSignal& s) {
    return rt.block_on(platform::sleep_or_wake(std::chrono::milliseconds(1), s)) == platform::Woken::signal;
  };
  wake_account(*state, 1);
  wake_account(*state, 1);
  wake_account(*state, 3);  // no task: nothing
  EXPECT_TRUE(woken(*one));
  EXPECT_FALSE(woken(*one));  // many wakes end one wait
  EXPECT_FALSE(woken(*two));
  // sync_now sets the signal of each registered account.
  sync_now(*state);
  EXPECT_TRUE(woken(*one));
  EXPECT_TRUE(woken(*two));
  // Account 1 is removed meanwhile: the others are still woken.
  wake_later(state, {1, 2}, std::chrono::milliseconds(10));
  // The erase happens after wake_later was called but before its 10 ms pass, yet two is still
  // woken well within the 30 s limit.
  state->wakers->signals.erase(1);
  EXPECT_EQ(rt.block_on(platform::sleep_or_wake(std::chrono::seconds(30), *two)), platform::Woken::signal);
  // The test still holds one, but it is no longer registered, so the delayed wake did not set it.
  EXPECT_FALSE(woken(*one));
}
