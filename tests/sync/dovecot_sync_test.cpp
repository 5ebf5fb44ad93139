// Folder, header and body synchronisation against a real Dovecot.

#include <gtest/gtest.h>

#include <algorithm>

#include <asio/awaitable.hpp>

#include "actions/actions.hpp"
#include "blocked/blocked.hpp"
#include "db/rules_signatures.hpp"
#include "db/settings.hpp"
#include "imap/connect.hpp"
#include "support/dovecot.hpp"
#include "support/imap_relay.hpp"
#include "support/sync_fixture.hpp"
#include "sync/bodies.hpp"
#include "sync/headers.hpp"
#include "sync/replay.hpp"

using namespace sync;
using testing_support::Dovecot;
using testing_support::DovecotOptions;

namespace {

std::string message(const std::string& from, const std::string& subject, const std::string& extra = "",
                    const std::string& date = "Mon, 14 Dec 2026 06:00:00 +0000") {
  static int n = 0;
  return "From: " + from + "\nTo: test@example.com\nSubject: " + subject + "\nDate: " + date + "\nMessage-ID: <m" +
         std::to_string(++n) + "." + subject.substr(0, 3) + "@example.org>\n" + extra + "\nBody of " + subject +
         ".\n";
}

class DovecotSync : public sync_test::SyncTest {
 protected:
  void start(DovecotOptions config = {}) {
    server = std::make_unique<Dovecot>(config);
    use_dovecot(*server);
    session.emplace(connect());
  }

  void sync() { rt.block_on(sync_headers(*run, *session)); }

  // A second client, as another program of the user.
  template <class F>
  void elsewhere(F&& work) {
    imap::ConnectOptions options;
    options.tls.ca_file = server->ca_file();
    auto other = rt.block_on(imap::connect_with(*directory->imap, directory->secret, options));
    rt.block_on(work(other));
  }

  std::int64_t in_folder(const std::string& role) {
    return count("SELECT count(*) FROM message_folders mf JOIN folders f ON f.id = mf.folder_id WHERE f.role = '" +
                 role + "'");
  }

  std::unique_ptr<Dovecot> server;
  std::optional<imap::Session> session;
};

}  // namespace

TEST_F(DovecotSync, FirstSyncNewMailFlagsExpungesAndUidValidity) {
  start();
  server->load_messages(Dovecot::user, "INBOX", 3);
  server->load_messages(Dovecot::user, "Archive", 2);
  sync();
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 5);
  EXPECT_EQ(text("SELECT group_concat(name || ':' || role, ',') FROM (SELECT name, role FROM folders ORDER BY name)"),
            "Archive:archive,Drafts:drafts,Inbox:inbox,Junk:junk,Sent:sent,Trash:trash");
  EXPECT_TRUE(notifier.mail.empty());  // the first sync announces nothing
  EXPECT_EQ(notifier.reports.front(), (Progress{account, "folders", 0, 0, ""}));
  EXPECT_NE(std::find(notifier.reports.begin(), notifier.reports.end(), Progress{account, "headers", 3, 3, "Inbox"}),
            notifier.reports.end());
  // Each folder's bodies come right after its headers, in the header step.
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 5);

  // New mail: only focused mail is named; a mailing-list message is not.
  server->deliver(Dovecot::user, "INBOX", message("Boss <boss@example.org>", "Budget"));
  server->deliver(Dovecot::user, "INBOX", message("List <list@example.org>", "Digest", "List-Id: <l.example.org>\n"));
  sync();
  ASSERT_EQ(notifier.mail.size(), 1u);
  EXPECT_EQ(notifier.mail[0], (std::vector<MailItem>{{"Boss", "Budget"}}));
  EXPECT_EQ(count("SELECT last_used FROM contacts WHERE address = 'boss@example.org'"), 1797228000);

  // Changed elsewhere: UID 1 read and flagged, UID 2 expunged.
  elsewhere([](imap::Session& other) -> asio::awaitable<void> {
    co_await other.select("INBOX");
    imap::expect_ok(co_await other.uid_store("1", true, "\\Seen \\Flagged"));
    imap::expect_ok(co_await other.uid_store("2", true, "\\Deleted"));
    co_await other.uid_expunge("2");
  });
  sync();
  EXPECT_EQ(text("SELECT m.unread || m.flagged FROM messages m JOIN message_folders mf ON mf.message_id = m.id "
                 "JOIN folders f ON f.id = mf.folder_id WHERE f.role = 'inbox' AND mf.uid = 1"),
            "01");
  EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid = 2 AND folder_id = (SELECT id FROM folders WHERE "
                  "role = 'inbox')"),
            0);
  EXPECT_EQ(in_folder("inbox"), 4);

  // A flag changed elsewhere with nothing else changed is still seen (the
  // server's HIGHESTMODSEQ moved).
  elsewhere([](imap::Session& other) -> asio::awaitable<void> {
    co_await other.select("INBOX");
    imap::expect_ok(co_await other.uid_store("1", false, "\\Flagged"));
  });
  sync();
  EXPECT_EQ(text("SELECT m.flagged FROM messages m JOIN message_folders mf ON mf.message_id = m.id "
                 "JOIN folders f ON f.id = mf.folder_id WHERE f.role = 'inbox' AND mf.uid = 1"),
            "0");

  // A new UIDVALIDITY: the folder is fetched again, without notifications.
  server->doveadm("mailbox update -u " + std::string(Dovecot::user) + " --uid-validity 12345 INBOX");
  session.emplace(connect());  // Dovecot closes sessions that had the folder open
  notifier.mail.clear();
  sync();
  EXPECT_EQ(in_folder("inbox"), 4);
  EXPECT_EQ(text("SELECT uid_validity FROM folders WHERE role = 'inbox'"), "12345");
  EXPECT_TRUE(notifier.mail.empty());
}

TEST_F(DovecotSync, WithCondstoreLaterRoundsReadOnlyWhatCameAndWhatChanged) {
  start();
  rt.block_on(sync::start_session(*session));  // CONDSTORE on
  server->load_messages(Dovecot::user, "INBOX", 3);
  sync();
  auto inbox = [&](const std::string& what) {
    return text("SELECT group_concat(x, ',') FROM (SELECT " + what +
                " AS x FROM messages m JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = "
                "mf.folder_id WHERE f.role = 'inbox' ORDER BY mf.uid)");
  };
  EXPECT_EQ(inbox("mf.uid || ':' || m.unread || m.flagged"), "1:10,2:10,3:10");

  // Elsewhere: new mail, UID 1 read and flagged, UID 3 read then unread again.
  server->deliver(Dovecot::user, "INBOX", message("Boss <boss@example.org>", "Budget"));
  elsewhere([](imap::Session& other) -> asio::awaitable<void> {
    co_await other.select("INBOX");
    imap::expect_ok(co_await other.uid_store("1", true, "\\Seen \\Flagged"));
    imap::expect_ok(co_await other.uid_store("3", true, "\\Seen"));
    imap::expect_ok(co_await other.uid_store("3", false, "\\Seen"));
  });
  sync();
  EXPECT_EQ(inbox("mf.uid || ':' || m.unread || m.flagged"), "1:01,2:10,3:10,4:10");
  ASSERT_EQ(notifier.mail.size(), 1u);

  // Then one leaves, and one comes: the count tells, and all is compared.
  elsewhere([](imap::Session& other) -> asio::awaitable<void> {
    co_await other.select("INBOX");
    imap::expect_ok(co_await other.uid_store("2", true, "\\Deleted"));
    co_await other.uid_expunge("2");
  });
  server->deliver(Dovecot::user, "INBOX", message("Ann <ann@example.org>", "Lunch"));
  sync();
  EXPECT_EQ(inbox("mf.uid"), "1,3,4,5");
  // Nothing more: nothing changes.
  sync();
  EXPECT_EQ(inbox("mf.uid || ':' || m.unread || m.flagged"), "1:01,3:10,4:10,5:10");
  EXPECT_EQ(notifier.mail.size(), 2u);
}

TEST_F(DovecotSync, AMessageMovedByTheReplayIsStoredOnceInItsDestination) {
  start();
  rt.block_on(sync::start_session(*session));  // CONDSTORE on
  server->load_messages(Dovecot::user, "INBOX", 2);
  server->load_messages(Dovecot::user, "Archive", 1);
  sync();  // every folder compared: the next round goes by what came since
  const std::int64_t moved = count(
      "SELECT mf.message_id FROM message_folders mf JOIN folders f ON f.id = mf.folder_id "
      "WHERE f.role = 'inbox' AND mf.uid = 2");
  const std::int64_t archive = count("SELECT id FROM folders WHERE role = 'archive'");
  ASSERT_TRUE(actions::move_to_folder(*state->db, moved, archive, 0).has_value());
  rt.block_on(sync::run_ops(*state, account, *session));
  // COPYUID gave the local copy its UID at once; the round finds that UID
  // among the folder's new ones and stores nothing more.
  EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid IS NULL"), 0);
  for (int round = 0; round < 2; ++round) {
    sync();
    EXPECT_EQ(in_folder("archive"), 2);
    EXPECT_EQ(in_folder("inbox"), 1);
    EXPECT_EQ(count("SELECT folder_id FROM message_folders WHERE message_id = " + std::to_string(moved)), archive);
  }
}

TEST_F(DovecotSync, AFirstRoundOpensEachFolderOnceAndFetchesItsBodiesWhileItIsOpen) {
  server = std::make_unique<Dovecot>();
  // More in INBOX than the 60 bodies fetched right after its headers: the
  // rest of its share is fetched while it is still open.
  server->load_messages(Dovecot::user, "INBOX", 65);
  server->load_messages(Dovecot::user, "Archive", 25);  // two body fetches in one visit
  server->load_messages(Dovecot::user, "Work", 1);
  server->deliver(Dovecot::user, "Work", message("Old <old@example.org>", "Old", "", "Mon, 1 Jun 2020 10:00:00 +0000"));
  // Every SELECT and EXAMINE of the session passes the relay.
  testing_support::ImapRelay relay(server->imap_port());
  use_server(ServerSettings{"127.0.0.1", relay.port(), Security::none, Dovecot::user},
             Secret::password(Dovecot::password));
  session.emplace(connect());
  run->body_cutoff = 1'700'000'000;  // after the old message, before the others

  // One round as the sync task runs it: headers, sender checks, bodies.
  sync();
  EXPECT_EQ(rt.block_on(sync_header_info(*run, *session, 4000)), 0u);
  EXPECT_EQ(rt.block_on(sync_bodies(*run, *session, run->body_cutoff, run->bodies_left)), 0u);

  std::vector<std::string> expected;
  {
    db::Guard db = db::lock(*state);
    db::Statement paths = db->prepare("SELECT path FROM folders ORDER BY path");
    while (paths.step()) expected.push_back("SELECT \"" + paths.text(0) + "\"");
  }
  ASSERT_EQ(expected.size(), 7u);  // INBOX, Work and Dovecot's five
  std::vector<std::string> opens = relay.opens();
  std::sort(opens.begin(), opens.end());
  EXPECT_EQ(opens, expected);
  // Every body within the cut-off, none before it.
  EXPECT_EQ(text("SELECT group_concat(m.subject) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM bodies b WHERE "
                 "b.message_id = m.id)"),
            "Old");
  // The body reports count the account's bodies, up to where the round left them.
  std::vector<Progress> bodies;
  for (const Progress& p : notifier.reports)
    if (p.phase == "bodies") bodies.push_back(p);
  ASSERT_FALSE(bodies.empty());
  for (std::size_t i = 1; i < bodies.size(); ++i) EXPECT_GE(bodies[i].done, bodies[i - 1].done);
  EXPECT_EQ(bodies.back(), (Progress{account, "bodies", 91, 92, ""}));
}

TEST_F(DovecotSync, BlockedSenderGoesToJunkAndRulesActOnNewInboxMail) {
  start();
  sync();  // an empty INBOX counts as synchronised: the next mail is new mail
  {
    db::Guard db = db::lock(*state);
    blocked::save(*db, {"spam@bad.example"});
    db::save_rule(*db, Rule{0, "boss", true, "boss@", "", "flag", ""});
  }
  server->deliver(Dovecot::user, "INBOX", message("Spam <spam@bad.example>", "Offer"));
  server->deliver(Dovecot::user, "INBOX", message("Boss <boss@example.org>", "Plan"));
  sync();
  EXPECT_EQ(in_folder("junk"), 1);
  EXPECT_EQ(text("SELECT subject FROM messages WHERE flagged = 1"), "Plan");
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'move'"), 1);
  ASSERT_EQ(notifier.mail.size(), 1u);
  EXPECT_EQ(notifier.mail[0], (std::vector<MailItem>{{"Boss", "Plan"}}));
}

TEST_F(DovecotSync, BodyCutoffAndPeek) {
  start();
  server->deliver(Dovecot::user, "INBOX", message("Old <old@example.org>", "Old", "", "Mon, 1 Jun 2020 10:00:00 +0000"));
  server->deliver(Dovecot::user, "INBOX", message("New <new@example.org>", "New"));
  sync();
  db::lock(*state)->exec("DELETE FROM bodies");
  const std::int64_t cutoff = 1'700'000'000;  // after the old message, before the new one
  EXPECT_EQ(rt.block_on(sync_bodies(*run, *session, cutoff, 400)), 0u);
  EXPECT_EQ(text("SELECT group_concat(m.subject) FROM messages m JOIN bodies b ON b.message_id = m.id"), "New");
  EXPECT_EQ(rt.block_on(sync_bodies(*run, *session, 0, 400)), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM bodies"), 2);
  // BODY.PEEK[] left \Seen alone: the flag refresh still finds both unread.
  run->seen.clear();
  sync();
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE unread = 1"), 2);
}

TEST_F(DovecotSync, ServerWithoutSpecialUseMoveOrUidplusAndAnInboxNamespace) {
  DovecotOptions options;
  options.special_use = false;
  options.prefix = "INBOX.";
  options.separator = '.';
  options.capability = "IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE IDLE";
  start(options);
  server->load_messages(Dovecot::user, "Archive", 2);
  sync();
  EXPECT_EQ(text("SELECT group_concat(path || ':' || name || ':' || role, ',') FROM (SELECT * FROM folders ORDER BY "
                 "path)"),
            "INBOX:Inbox:inbox,INBOX.Archive:Archive:archive,INBOX.Drafts:Drafts:drafts,INBOX.Junk:Junk:junk,"
            "INBOX.Sent:Sent:sent,INBOX.Trash:Trash:trash");
  EXPECT_EQ(in_folder("archive"), 2);
}

TEST_F(DovecotSync, SenderChoicesOfFocusedOrOtherFindNewMailWhateverTheCaseOfTheAddress) {
  start();
  // The choices as the "set_sender_focus" command stores them: each address
  // lower-cased in full.
  db::set_setting(*db::lock(*state), "focus_overrides",
                  R"({"ann@example.org":false,"bob@example.org":false,"élise@exemple.fr":false,)"
                  R"("zoë@example.org":true})");
  const std::string list = "List-Id: <l.example.org>\n";
  struct Case {
    const char* from;
    std::string extra;  // a List-Id makes mail Other unless the sender is chosen
    const char* subject;
    int focused;
  };
  const std::vector<Case> cases = {
      {"Ann <ann@example.org>", "", "Same case", 0},
      {"Bob <Bob@Example.ORG>", "", "ASCII capitals", 0},
      {"\xc3\x89lise <\xc3\x89LISE@Exemple.fr>", "", "Non-ASCII capitals", 0},
      {"Zo\xc3\xab <ZO\xc3\x8b@example.org>", list, "Chosen Focused", 1},
      {"Carl <carl@example.org>", "", "No choice", 1},
      {"List <list@example.org>", list, "No choice, a list", 0},
  };
  for (const Case& c : cases) server->deliver(Dovecot::user, "INBOX", message(c.from, c.subject, c.extra));
  sync();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(count(std::string("SELECT focused FROM messages WHERE subject = '") + c.subject + "'"), c.focused);
  }
}
