/*
 * Tests the store commands that read and write the local database through the fixture's state:
 * settings, rules, the outbox, drafts, signatures, account order, folder lists and contact
 * suggestions. Each test calls a command, then checks its answer or the rows it touched. The
 * autostart, events and waker fakes record the side effects that only some commands have. The last
 * test runs LIST entries through sync::listed_folders and upsert_folder as a sync round does, then
 * rebuilds the nesting from parent_id.
 */
#include "commands/store_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "db/accounts_folders.hpp"
#include "db/contacts.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "support/commands_fixture.hpp"
#include "support/failure_of.hpp"
#include "sync/headers.hpp"

namespace {

// Records each value passed to apply, so a test can tell whether set_setting touched the login
// entry and with what.
class RecordingAutostart : public desktop::Autostart {
 public:
  std::vector<bool> applied;
  void apply(bool enabled) noexcept override { applied.push_back(enabled); }
};

class StoreCommands : public commands_test::CommandsTest {
 protected:
  RecordingAutostart autostart;
};

TEST_F(StoreCommands, SettingsAreStoredUnchangedAndOnlyStartAtLoginTouchesTheEntry) {
  // Keys and values are stored as given, without trimming; an empty value is stored and read back,
  // unlike an unset key, which gives nullopt.
  EXPECT_EQ(commands::get_setting(state, "theme"), std::nullopt);
  commands::set_setting(state, autostart, "theme", "");
  EXPECT_EQ(commands::get_setting(state, "theme"), "");
  commands::set_setting(state, autostart, " any key ", " spaced ");
  EXPECT_EQ(commands::get_setting(state, " any key "), " spaced ");
  EXPECT_TRUE(autostart.applied.empty());

  for (const char* value : {"off", "on", "yes", "", "OFF"}) commands::set_setting(state, autostart, "start_at_login", value);
  // Only the exact text "off" disables autostart; "", "yes" and even "OFF" enable it, while the
  // setting keeps the literal text last written.
  EXPECT_EQ(autostart.applied, (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(commands::get_setting(state, "start_at_login"), "OFF");
}

TEST_F(StoreCommands, RulesNeedANameAndSomethingToMatch) {
  auto save = [&](const char* name, const char* from, const char* subject) {
    return testing_support::failure_of([&] {
      commands::save_rule(state, Rule{.name = name, .from_contains = from, .subject_contains = subject,
                                      .action = "flag", .target = ""});
    });
  };
  // The name is checked first, and whitespace counts as empty; a sender and a subject that are
  // both blank count as nothing to match.
  EXPECT_EQ(save("   ", "ann@example.org", ""), "Give the rule a name.");
  EXPECT_EQ(save("Rule", " ", "\t"), "Add a sender or a subject to match.");
  EXPECT_EQ(save("Rule", "", "invoice"), "(no failure)");

  Rule rule;
  rule.name = " Same ";
  rule.from_contains = "x";
  rule.action = "read";
  // Saving the same rule twice makes two rows with different ids; the name keeps its spaces.
  std::int64_t first = commands::save_rule(state, rule);
  std::int64_t second = commands::save_rule(state, rule);
  EXPECT_NE(first, second);
  // Three rules in all: the "invoice" one saved above and the two copies, with the first copy at
  // index 1.
  EXPECT_EQ(commands::list_rules(state).size(), 3u);
  EXPECT_EQ(commands::list_rules(state)[1].name, " Same ");
  commands::delete_rule(state, first);
  // Deleting an id that has no row is silent and removes nothing.
  commands::delete_rule(state, 9999);
  EXPECT_EQ(commands::list_rules(state).size(), 2u);
}

TEST_F(StoreCommands, CancelSendAnswersWhetherARowWasRemoved) {
  std::int64_t queued = db::queue_outgoing(conn, db::NewOutgoing{.account_id = account, .raw = {'x'}, .send_after = 5,
                                                                 .mail_from = "me@example.org",
                                                                 .recipients = {"a@example.org"}, .to_list = "a",
                                                                 .subject = "s"});
  EXPECT_EQ(commands::list_outbox(state).size(), 1u);
  EXPECT_TRUE(commands::cancel_send(state, queued));
  // cancel_send answers true only when a row was removed; a second cancel of the same id and an
  // unknown id both give false.
  EXPECT_FALSE(commands::cancel_send(state, queued));
  EXPECT_FALSE(commands::cancel_send(state, 424242));
  EXPECT_TRUE(commands::list_outbox(state).empty());
}

TEST_F(StoreCommands, DeletingADraftWakesItsAccountOnlyWhenThereWasOne) {
  // A draft that does not exist emits nothing and wakes no account.
  commands::delete_draft(state, events, waker, 777);
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(waker.now.empty());

  db::DraftSave save;
  save.account_id = account;
  save.content = "{}";
  std::int64_t draft = db::save_draft(conn, save);
  EXPECT_EQ(commands::list_drafts(state).size(), 1u);
  commands::delete_draft(state, events, waker, draft);
  EXPECT_EQ(events.mail_changed(), std::vector<std::int64_t>{account});
  EXPECT_EQ(waker.now, std::vector<std::int64_t>{account});
  // Without a Message-ID no server op is queued, yet the account still gets its event and its
  // wake.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'draft-delete'"), 0);
  EXPECT_TRUE(commands::list_drafts(state).empty());

  // With a Message-ID and a Drafts folder the server copy goes too.
  add_folder(account, "Drafts", "drafts");
  save.message_id = "d1@example.org";
  draft = db::save_draft(conn, save);
  commands::delete_draft(state, events, waker, draft);
  // With both a Message-ID and a Drafts folder, a draft-delete op is queued and the account is
  // woken again.
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'draft-delete'"), 1);
  EXPECT_EQ(waker.now, (std::vector<std::int64_t>{account, account}));
}

TEST_F(StoreCommands, SignaturesAndTheirDefaults) {
  Signature signature;
  signature.name = "Work";
  signature.html = "<p>x</p>";
  std::int64_t sig = db::save_signature(conn, signature, "x");
  commands::set_signature_defaults(state, SignatureDefaults{account, std::nullopt, sig});
  EXPECT_EQ(commands::signature_defaults(state), (std::vector<SignatureDefaults>{{account, std::nullopt, sig}}));
  EXPECT_EQ(commands::list_signatures(state).size(), 1u);
  commands::delete_signature(state, sig);
  // Deleting the signature clears it from the defaults that named it, leaving the account's row
  // with both slots empty; a second delete raises no failure.
  commands::delete_signature(state, sig);
  EXPECT_EQ(commands::signature_defaults(state),
            (std::vector<SignatureDefaults>{{account, std::nullopt, std::nullopt}}));
}

TEST_F(StoreCommands, AccountsFoldersAndContacts) {
  std::int64_t b = add_account("b@example.org"), c = add_account("c@example.org");
  // Accounts named in the order come first, as given; the fixture's account, not named, ends up
  // last.
  commands::reorder_accounts(state, {c, b});
  std::vector<std::int64_t> order;
  for (const Account& a : commands::list_accounts(state)) order.push_back(a.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{c, b, account}));
  EXPECT_EQ(commands::list_folders(state).size(), 4u);

  for (int i = 0; i < 10; ++i)
    db::remember_contact(conn, "P" + std::to_string(i), "p" + std::to_string(i) + "@example.org", i + 1, i);
  std::vector<Contact> top = commands::suggest_contacts(state, "");
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top.front().address, "p9@example.org");
  EXPECT_EQ(commands::suggest_contacts(state, "P3").size(), 1u);
}

}  // namespace

namespace {

// Folder lists as servers send them, read by the folder list's own name rule
// and stored as a sync round stores them: each folder is listed right after
// the folder it is shown under, with the last part of its path as its name.
TEST_F(StoreCommands, NestedFoldersFollowTheirParents) {
  struct Layout {
    const char* what;
    char delimiter;
    std::vector<const char*> listed;  // as LIST gives them, in the server's order
    std::vector<const char*> shown;   // name, indented by two spaces per level, in the answer's order
  };
  // In the slash layout a parent listed after its children still comes before them, "A.B" stays a
  // top-level folder because '.' is not the delimiter, and INBOX is shown as "Inbox".
  const Layout layouts[] = {
      {"slash", '/',
       {"INBOX", "Travel/2025/Spring", "Travel/2025", "Archive", "Travel", "Archive/2024", "A", "A.B", "Zeta",
        "Reisen/Entw&APw-rfe", "Reisen"},
       {"Inbox", "Archive", "  2024", "A", "A.B", "Reisen", "  Entwürfe", "Travel", "  2025", "    Spring", "Zeta"}},
      // Courier and Cyrus keep every folder under "INBOX." with ".": the
      // Inbox is the namespace, no parent.
      {"INBOX. namespace", '.',
       {"INBOX", "INBOX.Sent", "INBOX.Travel.2025", "INBOX.Travel", "INBOX.Work"},
       {"Inbox", "Sent", "Travel", "  2025", "Work"}},
      // A parent the server lists as \Noselect is not stored: its children
      // stand at the top, and a grandchild finds its grandparent.
      {"missing parents", '/',
       {"INBOX", "Projects/2025", "Old/Mid/Deep", "Old"},
       {"Inbox", "2025", "Old", "  Deep"}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const std::int64_t acc = add_account(std::string(layout.what) + "@example.org");
    std::vector<imap::ListEntry> entries;
    // Every entry gets the same attribute and the layout's delimiter, so entries differ only in
    // their path.
    for (const char* name : layout.listed) entries.push_back({{"\\HasNoChildren"}, layout.delimiter, name});
    for (const sync::ListedFolder& f : sync::listed_folders(entries))
      db::upsert_folder(conn, acc, f.path, f.name, f.role);

    std::map<std::int64_t, const Folder*> by_id;
    const std::vector<Folder> all = commands::list_folders(state);
    for (const Folder& f : all) by_id[f.id] = &f;
    std::vector<std::string> shown;
    for (const Folder& f : all) {
      if (f.account_id != acc) continue;
      std::string indent;
      // Walks parent_id to the top, adding two spaces per level and checking that each ancestor is
      // in the same account; by_id.at throws if a parent id names no listed folder.
      for (auto up = f.parent_id; up; up = by_id.at(*up)->parent_id) {
        EXPECT_EQ(by_id.at(*up)->account_id, acc);
        indent += "  ";
      }
      shown.push_back(indent + f.name);
    }
    EXPECT_EQ(shown, std::vector<std::string>(layout.shown.begin(), layout.shown.end()));
  }
}

}  // namespace
