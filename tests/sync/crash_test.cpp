// A sync killed at every commit and started again ends with the same
// database as a sync that ran through: no message twice, none lost, none
// without its folder placement.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "db/accounts_folders.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/plain_db.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync/bodies.hpp"
#include "sync/headers.hpp"

using namespace sync;
using testing_support::Dovecot;

namespace {

// What a sync child reports through its exit status.
constexpr int killed = 10, finished = 11, failed = 12;

// In a child process: syncs the account until nothing is missing, ending the
// process right after the kill_at-th commit (0: never).
[[noreturn]] void sync_child(std::uint16_t port, const std::string& ca_file, const std::string& path, int kill_at) {
  try {
    platform::Runtime rt(1);
    AppState state;
    state.db = std::make_shared<db::Shared>(store::open(path, testing_support::test_key));
    auto directory = std::make_shared<sync_test::FixedDirectory>();
    directory->imap = ServerSettings{"localhost", port, Security::tls, Dovecot::user};
    directory->secret = Secret::password(Dovecot::password);
    imap::ConnectOptions options;
    options.tls.ca_file = ca_file;
    state.sessions = std::make_shared<SessionPool>(directory, options);
    std::int64_t account = 0;
    {
      db::Guard db = db::lock(state);
      auto accounts = db::list_accounts(*db);
      account = accounts.empty() ? db::insert_account(*db, "me@example.org", "", "imap", AccountSettings{})
                                 : accounts[0].id;
    }
    SilentNotifier silent;
    Run run{state, account, silent};
    int commits = 0;
    run.committed = [&] {
      if (++commits == kill_at) ::_exit(killed);
    };
    auto rounds = [](AppState* state, Run* run) -> asio::awaitable<void> {
      imap::Session session = co_await connect_account(*state, run->account);
      while (true) {
        co_await sync_headers(*run, session);
        std::uint32_t info = co_await sync_header_info(*run, session, 4000);
        std::uint32_t bodies = co_await sync_bodies(*run, session, 0, 100);
        if (!info && !bodies) break;
        run->draining = true;
      }
    };
    rt.block_on(rounds(&state, &run));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync failed: %s\n", e.what());
    ::_exit(failed);
  } catch (...) {
    ::_exit(failed);
  }
  ::_exit(finished);
}

// The child is this test program started again, running only the test
// below: a process forked from this one would lack the threads that earlier
// tests started (name look-ups run on them).
int run_child(const Dovecot& server, const std::string& path, int kill_at) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QM_CRASH_CHILD", (std::to_string(server.imaps_port()) + " " + std::to_string(kill_at)).c_str(), 1);
    ::setenv("QM_CRASH_CA", server.ca_file().c_str(), 1);
    ::setenv("QM_CRASH_DB", path.c_str(), 1);
    ::execl("/proc/self/exe", "test_sync", "--gtest_filter=CrashRecovery.DISABLED_Child",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(failed);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stored mail as text: one line per message, in a fixed order.
std::string contents(const std::string& path) {
  db::Connection conn = store::open(path, testing_support::test_key);
  db::Statement s = conn.prepare(
      "SELECT f.path, CAST(mf.uid AS TEXT), m.subject, CAST(m.unread AS TEXT), CAST(m.flagged AS TEXT),\n"
      "       CAST(m.auth IS NULL AS TEXT), replace(replace(b.plain, char(13), ''), char(10), ' ')\n"
      "  FROM messages m LEFT JOIN message_folders mf ON mf.message_id = m.id\n"
      "  LEFT JOIN folders f ON f.id = mf.folder_id LEFT JOIN bodies b ON b.message_id = m.id\n"
      " ORDER BY f.path, mf.uid, m.subject");
  std::string out;
  while (s.step()) {
    for (int i = 0; i < 7; ++i) out += (s.is_null(i) ? std::string("NULL") : s.text(i)) + "|";
    out += "\n";
  }
  return out;
}

}  // namespace

TEST(CrashRecovery, KilledAtEveryCommitAndStartedAgainEndsLikeAnUninterruptedSync) {
  Dovecot server;
  server.load_messages(Dovecot::user, "INBOX", 230);
  server.load_messages(Dovecot::user, "Archive", 30);
  testing_support::TempDir dir;
  const std::string whole = dir.file("whole.db");
  store::open(whole, testing_support::test_key);
  ASSERT_EQ(run_child(server, whole, 0), finished);
  const std::string expected = contents(whole);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 260);

  int kill_at = 1;
  for (;; ++kill_at) {
    SCOPED_TRACE("killed after commit " + std::to_string(kill_at));
    const std::string path = dir.file("killed-" + std::to_string(kill_at) + ".db");
    store::open(path, testing_support::test_key);
    int first = run_child(server, path, kill_at);
    ASSERT_TRUE(first == killed || first == finished) << first;
    if (first == finished) break;
    // Every stored message has its placement, even right after the kill.
    EXPECT_EQ(contents(path).find("\nNULL|"), std::string::npos);
    ASSERT_EQ(run_child(server, path, 0), finished);
    EXPECT_EQ(contents(path), expected);
  }
  EXPECT_GT(kill_at, 10);  // the sync had that many commits to be killed at
}

// Runs only as the child of the test above.
TEST(CrashRecovery, DISABLED_Child) {
  const char* child = std::getenv("QM_CRASH_CHILD");
  if (!child) GTEST_SKIP();
  int port = 0, kill_at = 0;
  std::sscanf(child, "%d %d", &port, &kill_at);
  sync_child(static_cast<std::uint16_t>(port), std::getenv("QM_CRASH_CA"), std::getenv("QM_CRASH_DB"), kill_at);
}
