// The account's sync task against a real Dovecot: rounds, the IDLE wait, the
// timed pause without IDLE, wake-ups, failures and the end of the task.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "actions/actions.hpp"
#include "db/settings.hpp"
#include "imap/connect.hpp"
#include "support/dovecot.hpp"
#include "support/imap_probe.hpp"
#include "support/sync_fixture.hpp"
#include "sync/task.hpp"
#include "sync/wake.hpp"

using namespace sync;
using namespace std::chrono_literals;
using testing_support::Dovecot;
using testing_support::DovecotOptions;

namespace {

std::string mail(const std::string& subject) {
  return "From: Ann <ann@example.org>\nTo: test@example.com\nSubject: " + subject +
         "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <" + subject + "@example.org>\n\nHello.\n";
}

class SyncTask : public sync_test::SyncTest {
 protected:
  void start(DovecotOptions config = {}) {
    server = std::make_unique<Dovecot>(config);
    use_dovecot(*server);
    // Long pauses: only news and wakes may end a wait in these tests.
    state->engine->timing.failure_pause = 1h;
    state->engine->timing.poll_pause = 1h;
    state->engine->timing.idle_limit = 1h;
    state->engine->timing.changed_interval = 1ms;
  }

  std::int64_t messages() { return count("SELECT count(*) FROM messages"); }
  bool idle_reports(std::size_t n) { return ui->count("sync-progress", "\"phase\":\"idle\"") >= n; }
  // Wakes the task and waits until the round it starts is over.
  void one_round() {
    const std::size_t idle = ui->count("sync-progress", "\"phase\":\"idle\"");
    wake_account(*state, account);
    ASSERT_TRUE(eventually([&] { return idle_reports(idle + 1); }));
  }
  std::int64_t message_at(const std::string& path, int uid) {
    return count("SELECT ifnull((SELECT mf.message_id FROM message_folders mf JOIN folders f ON f.id = mf.folder_id "
                 "WHERE f.path = '" +
                 path + "' AND mf.uid = " + std::to_string(uid) + "), 0)");
  }
  std::string place_of(std::int64_t id) {
    return text("SELECT f.path || ':' || ifnull(mf.uid, 'no UID') FROM message_folders mf JOIN folders f ON f.id = "
                "mf.folder_id WHERE mf.message_id = " +
                std::to_string(id));
  }
  // The Message-IDs the server holds in the folder, seen by another client.
  std::vector<std::string> on_server(const std::string& path) {
    imap::Session other = connect();
    std::vector<std::string> ids;
    for (const auto& m : rt.block_on(testing_support::folder_contents(other, path))) ids.push_back(m.message_id);
    return ids;
  }

  std::unique_ptr<Dovecot> server;
};

}  // namespace

TEST_F(SyncTask, IdleNewsFromAnotherClientStartsARound) {
  start();
  server->load_messages(Dovecot::user, "INBOX", 2);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  EXPECT_EQ(messages(), 2);
  std::size_t changes = ui->count("mail-changed");
  server->deliver(Dovecot::user, "INBOX", mail("pushed"));
  ASSERT_TRUE(eventually([&] { return idle_reports(2); }));
  EXPECT_EQ(messages(), 3);
  EXPECT_GT(ui->count("mail-changed"), changes);
  ASSERT_EQ(ui->shown.size(), 1u);
  EXPECT_EQ(ui->shown[0], (Notification{"Ann", "pushed"}));
}

TEST_F(SyncTask, MailArrivingAfterTheInboxStepOfARoundStartsTheNextRoundAtOnce) {
  start();
  server->load_messages(Dovecot::user, "Archive", 2);
  // Delivered while the round stores the Archive, after INBOX was compared:
  // the wait's SELECT counts it, so IDLE will never announce it.
  std::atomic<bool> delivered{false};
  state->engine->committed = [&] {
    if (!delivered.exchange(true)) server->deliver(Dovecot::user, "INBOX", mail("between"));
  };
  spawn_account(state, account);
  // The waits last an hour: only a round that starts at once stores it.
  ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM messages WHERE subject = 'between'") == 1; }));
  EXPECT_TRUE(delivered);
}

TEST_F(SyncTask, WithoutIdleSyncNowAndWakeLaterStartRounds) {
  DovecotOptions config;
  config.capability = "IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE";
  start(config);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  server->deliver(Dovecot::user, "INBOX", mail("first"));
  sync_now(*state);
  ASSERT_TRUE(eventually([&] { return messages() == 1 && idle_reports(2); }));
  server->deliver(Dovecot::user, "INBOX", mail("second"));
  wake_later(state, {account}, 10ms);
  ASSERT_TRUE(eventually([&] { return messages() == 2 && idle_reports(3); }));
}

// Dovecot sends a folder name holding more than four double quotes as a
// literal; these begin the way a continuation request and the completions
// of the task's first LIST and of the command after it do. Every round
// completes, quiet ones (STATUS of each folder) and ones with new mail, and
// every folder syncs, theirs and the others.
TEST_F(SyncTask, FolderNamesThatLookLikeTheServersOwnLinesSyncInEveryRound) {
  start();
  const std::string user = Dovecot::user;
  const std::vector<std::string> odd = {"+ \"a\" \"b\" \"c\"", "A4 \"q\" \"r\" \"s\"", "A5 \"q\" \"r\" \"s\""};
  for (std::size_t i = 0; i < odd.size(); ++i) {
    server->doveadm("mailbox create -u " + user + " '" + odd[i] + "'");
    server->deliver(user, "'" + odd[i] + "'", mail("odd" + std::to_string(i)));
  }
  server->load_messages(user, "INBOX", 2);
  server->load_messages(user, "Archive", 1);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  one_round();
  server->deliver(user, "'" + odd[0] + "'", mail("later"));
  server->deliver(user, "Archive", mail("archived"));
  one_round();
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
  for (const std::string& path : odd) {
    EXPECT_EQ(count("SELECT count(*) FROM folders WHERE path = '" + path + "'"), 1) << path;
  }
  EXPECT_EQ(text("SELECT group_concat(x, '|') FROM (SELECT f.path || ':' || m.subject AS x FROM messages m JOIN "
                 "message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id ORDER BY f.path, "
                 "m.subject)"),
            odd[0] + ":later|" + odd[0] + ":odd0|" + odd[1] + ":odd1|" + odd[2] +
                ":odd2|Archive:Message 3|Archive:archived|INBOX:Message 1|INBOX:Message 2");
}

// Folder names ending in "{n}", the way a literal's announcement ends. Dovecot
// quotes "Steuer {2024}" and "Brace{5}" but sends the names with five quotes
// and backslashes as literals that end their LIST line; read as announcing
// a literal, the first would swallow the rest of the answer and stop the
// round, the second the start of the next LIST line and that folder. A first
// round, a quiet one and one with new mail all complete and store every
// folder.
TEST_F(SyncTask, FolderNamesEndingLikeALiteralsAnnouncementSyncInEveryRound) {
  start();
  const std::string user = Dovecot::user;
  const std::vector<std::string> odd = {"Steuer {2024}", "Brace{5}", "\"a\" \\ \"b\" {2024}", "\"q\" \\ \"r\"{5}"};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < odd.size(); ++i) {
    server->doveadm("mailbox create -u " + user + " '" + odd[i] + "'");
    server->deliver(user, "'" + odd[i] + "'", mail("odd" + std::to_string(i)));
    expected.push_back(odd[i] + ":odd" + std::to_string(i));
  }
  server->load_messages(user, "INBOX", 1);
  server->load_messages(user, "Drafts", 1);
  expected.insert(expected.end(), {"INBOX:Message 1", "Drafts:Message 2"});
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  one_round();
  for (std::size_t i = 0; i < odd.size(); ++i) {
    server->deliver(user, "'" + odd[i] + "'", mail("later" + std::to_string(i)));
    expected.push_back(odd[i] + ":later" + std::to_string(i));
  }
  server->deliver(user, "Drafts", mail("draft"));
  expected.push_back("Drafts:draft");
  one_round();
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
  std::sort(expected.begin(), expected.end());
  std::string stored;
  for (const std::string& e : expected) stored += (stored.empty() ? "" : "|") + e;
  EXPECT_EQ(text("SELECT group_concat(x, '|') FROM (SELECT f.path || ':' || m.subject AS x FROM messages m JOIN "
                 "message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id ORDER BY x)"),
            stored);
}

TEST_F(SyncTask, SignInFailureIsReportedAndAWakeRetries) {
  start();
  directory->secret = Secret::password("wrong");
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return ui->count("sync-progress", "\"phase\":\"error\"") == 1; }));
  EXPECT_EQ(ui->count("sync-progress", " did not accept the sign-in. Check the password and the user name."), 1u);
  {
    std::lock_guard lock(directory->mutex);
    directory->secret = Secret::password(Dovecot::password);
  }
  wake_account(*state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
}

TEST_F(SyncTask, RemovedAccountsTaskEnds) {
  start();
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  std::shared_ptr<platform::WakeSignal> signal;
  {
    std::lock_guard lock(state->wakers->mutex);
    signal = state->wakers->signals[account];
    state->wakers->signals.erase(account);
  }
  signal->wake();
  signal.reset();
  // The task held the application state; once it ends, only the test does.
  ASSERT_TRUE(eventually([&] { return state.use_count() == 1; }));
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
}

TEST_F(SyncTask, ANewTaskForTheSameIdEndsTheOlderOne) {
  start();
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  const long one_task = state.use_count();
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(2); }));
  // The older task ends: the references are those of one task again.
  ASSERT_TRUE(eventually([&] { return state.use_count() == one_task; }));
}

TEST_F(SyncTask, AMoveTheReplayDropsLeavesNoCopyWithoutAUidBehind) {
  // Dovecot offers CONDSTORE, which the task turns on: a folder whose
  // numbers did not move is not opened in a later round.
  start();
  server->load_messages(Dovecot::user, "INBOX", 3);
  server->load_messages(Dovecot::user, "Work", 1);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  auto message_at = [&](const std::string& path, int uid) {
    return count("SELECT mf.message_id FROM message_folders mf JOIN folders f ON f.id = mf.folder_id WHERE f.path = '" +
                 path + "' AND mf.uid = " + std::to_string(uid));
  };
  auto place_of = [&](std::int64_t id) {
    return text("SELECT f.path || ':' || ifnull(mf.uid, 'no UID') FROM message_folders mf JOIN folders f ON f.id = "
                "mf.folder_id WHERE mf.message_id = " +
                std::to_string(id));
  };
  const std::string user = Dovecot::user;
  struct Case {
    const char* what;
    std::string path;
    int uid;
    std::function<void()> meanwhile;
    std::string after;  // where the message is once the move is dropped
  };
  const std::vector<Case> cases = {
      {"its folder deleted and made again on the server", "Work", 1,
       [&] {
         server->doveadm("mailbox delete -u " + user + " Work");
         server->doveadm("mailbox create -u " + user + " Work");
         server->doveadm("mailbox update -u " + user + " --uid-validity 777 Work");
       },
       "NULL"},
      {"expunged by another client", "INBOX", 1,
       [&] {
         imap::Session other = connect();
         rt.block_on([](imap::Session& s) -> asio::awaitable<void> {
           co_await s.select("INBOX");
           imap::expect_ok(co_await s.uid_store("1", true, "\\Deleted"));
           co_await s.uid_expunge("1");
         }(other));
       },
       "NULL"},
      {"its queued move unreadable (no destination)", "INBOX", 2,
       [&] { db::lock(*state)->exec("UPDATE pending_ops SET payload = json_set(payload, '$.dstPath', '')"); },
       "INBOX:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t id = message_at(c.path, c.uid);
    ASSERT_GT(id, 0);
    // Held back until the server side is set up.
    ASSERT_TRUE(actions::move_to_role(*state->db, id, "trash", 4'000'000'000));
    EXPECT_EQ(place_of(id), "Trash:no UID");
    c.meanwhile();
    db::lock(*state)->exec("UPDATE pending_ops SET not_before = 0");
    wake_account(*state, account);
    ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM pending_ops") == 0; }));
    // The round that dropped it, and the next: neither leaves a copy without
    // a UID, and the message is where the server has it.
    for (int round = 0; round < 2; ++round) {
      const std::size_t idle = ui->count("sync-progress", "\"phase\":\"idle\"");
      wake_account(*state, account);
      ASSERT_TRUE(eventually([&] { return idle_reports(idle + 1); }));
      EXPECT_EQ(place_of(id), c.after);
      EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid IS NULL"), 0);
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM message_folders mf JOIN folders f ON f.id = mf.folder_id WHERE f.role = "
                  "'trash'"),
            0);
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
}

TEST_F(SyncTask, AMoveTheServerRefusesSixTimesPutsTheMessageBackWhereTheServerHasIt) {
  DovecotOptions config;
  config.locked_folder = "Shared";  // may be read, takes nothing in
  start(config);
  server->load_messages(Dovecot::user, "INBOX", 2);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  const std::int64_t id = message_at("INBOX", 1);
  const std::int64_t shared = count("SELECT id FROM folders WHERE path = 'Shared'");
  ASSERT_GT(id, 0);
  ASSERT_GT(shared, 0);
  const std::vector<std::string> inbox = on_server("INBOX");
  ASSERT_EQ(inbox.size(), 2u);

  ASSERT_TRUE(actions::move_to_folder(*state->db, id, shared, 0));
  EXPECT_EQ(place_of(id), "Shared:no UID");
  // One attempt a round; the sixth refusal gives the move up.
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    one_round();
    const std::int64_t left = count("SELECT count(*) FROM pending_ops");
    EXPECT_EQ(left, round < 6 ? 1 : 0);
    if (round < 6) {
      EXPECT_EQ(text("SELECT last_error FROM pending_ops").rfind("no response: code: NOPERM", 0), 0u);
      EXPECT_EQ(place_of(id), "Shared:no UID");
    }
  }
  // The same stored message, back under its UID, and it stays there: the
  // folders compared in full agree with the server.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(place_of(id), "INBOX:1");
    EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE uid IS NULL"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM message_folders WHERE folder_id = " + std::to_string(shared)), 0);
    EXPECT_EQ(messages(), 2);
    one_round();
  }
  EXPECT_EQ(on_server("INBOX"), inbox);
  EXPECT_TRUE(on_server("Shared").empty());
}

TEST_F(SyncTask, DeletedForGoodWhileItsMoveToTrashIsHeldTheMessageLeavesTheServer) {
  start();
  server->load_messages(Dovecot::user, "INBOX", 2);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  const std::int64_t id = message_at("INBOX", 1);
  ASSERT_GT(id, 0);
  const std::vector<std::string> before = on_server("INBOX");
  ASSERT_EQ(before.size(), 2u);

  // Deleted, then deleted for good from Trash while the Undo notice shows.
  ASSERT_TRUE(actions::delete_message(*state->db, id, now(), 3600));
  EXPECT_EQ(place_of(id), "Trash:no UID");
  EXPECT_EQ(actions::delete_message(*state->db, id, now()), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM pending_ops WHERE kind = 'move'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id = " + std::to_string(id)), 0);

  for (int round = 0; round < 2; ++round) {
    one_round();
    EXPECT_EQ(count("SELECT count(*) FROM pending_ops"), 0);
    EXPECT_EQ(on_server("INBOX"), std::vector<std::string>{before[1]});
    EXPECT_TRUE(on_server("Trash").empty());
    EXPECT_EQ(messages(), 1);
  }
  EXPECT_EQ(ui->count("sync-progress", "\"phase\":\"error\""), 0u);
}

TEST_F(SyncTask, EmptiedSenderChecksAreReadAgainFromTheServerAndTheTrustedServerLearnt) {
  start();
  std::vector<testing_support::StoredMessage> stored;
  for (int n = 1; n <= 60; ++n) {
    stored.push_back({"INBOX",
                      "From: News <news@example.org>\nTo: test@example.com\nSubject: Edition " + std::to_string(n) +
                          "\nDate: Mon, 14 Dec 2026 06:00:00 +0000\nMessage-ID: <edition" + std::to_string(n) +
                          "@example.org>\nAuthentication-Results: mx.example.net; spf=pass smtp.mailfrom=example.org;"
                          " dkim=pass header.d=example.org; dmarc=pass header.from=example.org\n"
                          "List-Unsubscribe: <https://example.org/leave>\n\nHello.\n",
                      false, 1797228000 + n});
  }
  server->store(Dovecot::user, stored);
  spawn_account(state, account);
  ASSERT_TRUE(eventually([&] { return idle_reports(1); }));
  const std::string key = "auth_server_" + std::to_string(account);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = '" + key + "'"), "mx.example.net");
  const std::string checks = "SELECT count(*) FROM messages WHERE auth = 'id=mx.example.net;spf=pass;dkim=pass;"
                             "dmarc=pass' AND unsubscribe LIKE '%https://example.org/leave%'";
  EXPECT_EQ(count(checks), 60);

  // As a newer version's migration leaves them: every check to be read again,
  // and nothing learnt yet.
  {
    db::Guard db = db::lock(*state);
    db->exec("UPDATE messages SET auth = NULL, unsubscribe = ''");
    db::delete_setting(*db, key);
  }
  const std::size_t idle = ui->count("sync-progress", "\"phase\":\"idle\"");
  spawn_account(state, account);  // a new task, as at the next start
  ASSERT_TRUE(eventually([&] { return idle_reports(idle + 1); }));
  EXPECT_EQ(count(checks), 60);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = '" + key + "'"), "mx.example.net");
}
