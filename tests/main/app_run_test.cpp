#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "app/secrets.hpp"
#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "drafts/reopen.hpp"
#include "parse/body.hpp"
#include "store/store.hpp"
#include "support/app_driver.hpp"
#include "support/app_process.hpp"
#include "support/dovecot.hpp"
#include "support/fake_smtp.hpp"
#include "support/keyring_session.hpp"
#include "support/plain_db.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/x_window.hpp"

// The whole program under a private X server and the tests' private session
// bus (with gnome-keyring): the page is served from the built-in resources,
// talks to the core through the bridge, and reports when it has drawn.

namespace {

namespace fs = std::filesystem;

class AppRun : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::KeyringSession::get(); }
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
};

int count_matches(const std::string& text, const std::regex& re) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST_F(AppRun, PageLoadsTalksToTheCoreAndTimingExitEndsTheProgram) {
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=exit"});
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_EQ(count_matches(program.output(), std::regex("(^|\n)quillmere-ready-ms [0-9]+\n")), 1) << program.output();
  // Start-up made the database and the login entry; the store's folder and
  // file are the user's alone.
  const fs::path data = home.path() / "data" / "org.quillmere.app";
  EXPECT_TRUE(fs::exists(data / "quillmere.db"));
  EXPECT_TRUE(fs::exists(home.path() / "config" / "autostart" / "quillmere.desktop"));
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data / "quillmere.db").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AppRun, SecondLaunchHandsOverAndEndsWhileTheFirstKeepsRunning) {
  testing_support::AppProcess first(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(first.read_until("quillmere-ready-ms ")) << first.output();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--hidden"}}) {
    testing_support::AppProcess second(home.path(), {"QUILLMERE_TIMING=exit"}, args);
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_EQ(second.output().find("quillmere-ready-ms"), std::string::npos) << second.output();
  }
  EXPECT_TRUE(first.running());  // QUILLMERE_TIMING=1 reports but keeps running
}

// The main process only copies the page's drawn bitmaps: the GL driver (and
// the LLVM it links) stays in the web process, which draws.
TEST_F(AppRun, TheGlDriverStaysOutOfTheMainProcess) {
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  std::ifstream maps("/proc/" + std::to_string(program.pid()) + "/maps");
  std::string line;
  std::vector<std::string> drivers;
  while (std::getline(maps, line))
    if (line.find("_dri.so") != std::string::npos || line.find("libEGL_mesa") != std::string::npos)
      drivers.push_back(line);
  EXPECT_TRUE(drivers.empty()) << drivers.front();
}

// The X server's view of the main window ("Quillmere"): its map state, size
// and size hints.
std::string window_info() {
  std::string out;
  const std::string id = std::to_string(testing_support::window_id("Quillmere"));
  const std::string command = "xwininfo -id " + id + " 2>&1; xprop -id " + id + " WM_NORMAL_HINTS 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST_F(AppRun, HiddenWithoutATrayStillShowsTheWindow) {
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=1"}, {"--hidden"});
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  const std::string info = window_info();
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1200"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 760"), std::string::npos) << info;
  EXPECT_NE(info.find("minimum size: 900 by 600"), std::string::npos) << info;
}

TEST_F(AppRun, UnreachableKeyringStopsStartUpBeforeAnyWindow) {
  testing_support::KeyringOutage outage;
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=exit"});
  EXPECT_NE(program.wait(), 0) << program.output();
  EXPECT_NE(program.output().find("Failed to setup app: "), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("quillmere-ready-ms"), std::string::npos) << program.output();
  EXPECT_FALSE(fs::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
}

// Waits until `done` holds; the bound is a safety net for a hung program.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1800; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(AppRun, WithoutAccountsTheWindowShowsAndTheOutboxTickCleansUp) {
  // Copies opened by an earlier run are gone once the program has started.
  const fs::path opened = home.path() / "cache" / "org.quillmere.app" / "opened-attachments";
  fs::create_directories(opened / "left-by-a-crash");
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  EXPECT_FALSE(fs::exists(opened / "left-by-a-crash"));
  EXPECT_NE(window_info().find("Map State: IsViewable"), std::string::npos);
  // The outbox worker's tick removes an opened copy an hour old (within a
  // minute: the clean-up runs at most once a minute).
  fs::create_directories(opened / "old");
  fs::last_write_time(opened / "old", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(opened / "fresh");
  EXPECT_TRUE(eventually([&] { return !fs::exists(opened / "old"); })) << program.output();
  EXPECT_TRUE(fs::exists(opened / "fresh"));
  EXPECT_TRUE(program.running());
  // Closing the only window ends the program, which removes the opened
  // copies on its way out.
  ASSERT_TRUE(testing_support::close_window("Quillmere"));
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_FALSE(fs::exists(opened));
}

class AppWithAccount : public AppRun {
 protected:
  fs::path db_path() const { return home.path() / "data" / "org.quillmere.app" / "quillmere.db"; }
  db::Connection open_db() const { return store::open(db_path().string(), database_key(db_path())); }
  std::int64_t count(const char* sql) const {
    db::Connection conn = open_db();
    db::Statement s = conn.prepare(sql);
    s.expect_row();
    return s.int64(0);
  }

  testing_support::Dovecot dovecot;
  testing_support::FakeSmtp smtp{testing_support::FakeSmtpOptions{.offer_starttls = false}};
};

TEST_F(AppWithAccount, SyncsTheAccountSendsTheOutboxAndClosesTheDatabaseAtExit) {
  {
    // A first run makes the database and its key.
    testing_support::AppProcess first(home.path(), {"QUILLMERE_TIMING=exit"});
    ASSERT_EQ(first.wait(), 0) << first.output();
  }
  dovecot.load_messages(testing_support::Dovecot::user, "INBOX", 3);
  testing_support::run_async(save_password(testing_support::Dovecot::user, testing_support::Dovecot::password));
  {
    db::Connection conn = open_db();
    AccountSettings settings;
    settings.imap = ServerSettings{"127.0.0.1", dovecot.imap_port(), Security::none, testing_support::Dovecot::user};
    settings.smtp = ServerSettings{"127.0.0.1", smtp.port(), Security::none, testing_support::FakeSmtp::user};
    const std::int64_t account = db::insert_account(conn, testing_support::Dovecot::user, "Me", "imap", settings);
    db::NewOutgoing row;
    row.account_id = account;
    const std::string raw = "From: test@example.com\r\nTo: bob@example.org\r\nSubject: Queued\r\n\r\nHello\r\n";
    row.raw.assign(raw.begin(), raw.end());
    row.mail_from = "test@example.com";
    row.recipients = {"bob@example.org"};
    row.to_list = "bob@example.org";
    row.subject = "Queued";
    db::queue_outgoing(conn, row);
  }

  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  // The outbox worker sends the queued message and removes its row.
  ASSERT_TRUE(eventually([&] { return smtp.messages().size() == 1; })) << program.output();
  EXPECT_EQ(smtp.messages()[0].recipients, std::vector<std::string>{"bob@example.org"});
  EXPECT_TRUE(eventually([&] { return count("SELECT count(*) FROM outbox") == 0; }));
  // The account's sync task stores the server's mail.
  EXPECT_TRUE(eventually([&] { return count("SELECT count(*) FROM messages") >= 3; })) << program.output();

  ASSERT_TRUE(testing_support::close_window("Quillmere"));
  EXPECT_EQ(program.wait(), 0) << program.output();
  // The connection was closed after the tasks stopped: the write-ahead log
  // was folded into the file and removed, and the mail is there.
  EXPECT_FALSE(fs::exists(db_path().string() + "-wal"));
  EXPECT_GE(count("SELECT count(*) FROM messages"), 3);
}


// Messages taken back as drafts keep their files in the data folder, and
// each start removes the folders no draft keeps. A data folder reached under
// another spelling than the one the files were written under (a link to it,
// a doubled "/") is the same folder: every draft keeps its files.
TEST_F(AppWithAccount, TakenBackDraftsKeepTheirFilesWhenTheDataFolderIsReachedAnotherWay) {
  {
    testing_support::AppProcess first(home.path(), {"QUILLMERE_TIMING=exit"});
    ASSERT_EQ(first.wait(), 0) << first.output();
  }
  const fs::path files_dir = home.path() / "data" / "org.quillmere.app" / "returned-attachments";
  std::vector<fs::path> kept;
  {
    auto db = std::make_shared<db::Shared>(open_db());
    const std::int64_t account = [&] {
      auto guard = db::lock(*db);
      return db::insert_account(*guard, "me@example.org", "Me", "imap", AccountSettings{});
    }();
    for (const std::string subject : {"Plan", "Budget"}) {
      db::NewOutgoing row;
      row.account_id = account;
      const std::string raw =
          "From: me@example.org\r\nTo: bob@example.org\r\nSubject: " + subject +
          "\r\nMessage-ID: <" + subject + "@example.org>\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
          "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=" + subject +
          ".pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
      row.raw.assign(raw.begin(), raw.end());
      row.send_after = ::time(nullptr) + 86400;
      row.mail_from = "me@example.org";
      row.recipients = {"bob@example.org"};
      row.to_list = "bob@example.org";
      row.subject = subject;
      const std::int64_t id = [&] {
        auto guard = db::lock(*db);
        return db::queue_outgoing(*guard, row);
      }();
      const LocalDraft draft = drafts::reopen_held_send(db, id, files_dir, {});
      const auto content = nlohmann::json::parse(draft.content);
      ASSERT_EQ(content["attachments"].size(), 1u) << draft.content;
      kept.push_back(content["attachments"][0].get<std::string>());
      ASSERT_TRUE(fs::exists(kept.back()));
    }
  }
  // What no draft keeps (an earlier run's sent message) still goes.
  fs::create_directories(files_dir / "sent-00000000000000ff" / "0");
  std::ofstream(files_dir / "sent-00000000000000ff" / "0" / "old.pdf") << "old";
  fs::create_directory_symlink(home.path() / "data", home.path() / "link");

  for (const std::string& spelling : {(home.path() / "link").string(), home.path().string() + "//data/"}) {
    SCOPED_TRACE(spelling);
    testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=exit", "XDG_DATA_HOME=" + spelling});
    ASSERT_EQ(program.wait(), 0) << program.output();
    for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(files_dir / "sent-00000000000000ff"));
  }
}

// A draft an older version took back keeps its files under the outbox id of
// the message (returned-attachments/<outbox id>/<n>/<file>), and that version
// left the store at version 15. The first start of this one upgrades the
// store and clears away what no draft keeps: the draft's file stays, and the
// draft, opened from Drafts and sent, reaches the server with it.
TEST_F(AppWithAccount, ADraftTakenBackByAnOlderVersionKeepsItsFilesAndSendsThem) {
  {
    // A first run makes the database's key; an older version's store then
    // takes the database's place.
    testing_support::AppProcess first(home.path(), {"QUILLMERE_TIMING=exit"});
    ASSERT_EQ(first.wait(), 0) << first.output();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path().string() + suffix);
  const fs::path files_dir = home.path() / "data" / "org.quillmere.app" / "returned-attachments";
  const fs::path report = files_dir / "3" / "0" / "report.pdf";
  const fs::path unkept = files_dir / "sent-00000000000000ff";
  fs::create_directories(report.parent_path());
  std::ofstream(report) << "%PDF-1.4 the quarterly report";
  fs::create_directories(unkept / "0");
  std::ofstream(unkept / "0" / "old.pdf") << "old";
  {
    db::Connection conn = db::Connection::open(db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    conn.exec("PRAGMA key = " + store::key_literal(database_key(db_path())));
    testing_support::migrate_plain_to(conn, 15);
    AccountSettings settings;
    settings.imap = ServerSettings{"127.0.0.1", dovecot.imap_port(), Security::none, testing_support::Dovecot::user};
    settings.smtp = ServerSettings{"127.0.0.1", smtp.port(), Security::none, testing_support::FakeSmtp::user};
    const std::int64_t account = db::insert_account(conn, testing_support::Dovecot::user, "Me", "imap", settings);
    // As that version wrote a message taken back from the outbox (row 3).
    const nlohmann::ordered_json content = {{"to", "bob@example.org"}, {"cc", ""}, {"bcc", ""},
                                            {"subject", "Quarterly report"}, {"html", "<p>The report is attached.</p>"},
                                            {"quote", ""}, {"inReplyTo", nullptr}, {"references", nullptr},
                                            {"attachments", {report.string()}}, {"isReply", false}};
    conn.prepare("INSERT INTO drafts (account_id, content, updated_at, message_id) VALUES (?1, ?2, ?3, ?4)")
        .bind_all(account, content.dump(), ::time(nullptr) - 86400, "report-3@example.com")
        .run();
    conn.prepare("INSERT INTO picked_files (path, picked_at) VALUES (?1, ?2)")
        .bind_all(report.string(), ::time(nullptr) - 30 * 86400)
        .run();
    conn.exec("INSERT INTO settings (key, value) VALUES ('undo_seconds', '0')");
  }
  testing_support::run_async(save_password(testing_support::Dovecot::user, testing_support::Dovecot::password));

  testing_support::AppDriver app(home.path());
  EXPECT_TRUE(fs::exists(report));
  EXPECT_FALSE(fs::exists(unkept));
  {
    db::Connection conn = open_db();
    EXPECT_EQ(store::schema_version(conn), store::schema_current);
    db::Statement folder = conn.prepare("SELECT coalesce(taken_folder, 'none') FROM drafts");
    ASSERT_TRUE(folder.step());
    EXPECT_EQ(folder.text(0), "3");
  }

  if (app.eval("return !!document.querySelector('[role=dialog]');").get<bool>()) {
    app.press("Escape");  // what is new in this version
    app.wait_for("!document.querySelector('[role=dialog]')", "the dialog closed");
  }
  app.wait_for("[...document.querySelectorAll('nav[aria-label=Folders] *')].some((e) => e.textContent === 'Up to date')",
               "the account synced");
  app.click("nav[aria-label=\"Folders\"] button[title=\"Drafts\"]");
  app.wait_for("(() => { const o = [...document.querySelectorAll('[role=option]')].find((o) => "
               "o.textContent.includes('Quarterly report')); if (o) o.dataset.oldDraft = '1'; return !!o; })()",
               "the draft in Drafts");
  app.click("[data-old-draft=\"1\"]");
  app.wait_for("[...document.querySelectorAll('section[aria-label=\"New message\"] ul[aria-label=Attachments] li')]"
               ".some((li) => li.textContent.includes('report.pdf'))",
               "the draft's file in the composer");
  app.click_button("Send", "section[aria-label=\"New message\"]");
  ASSERT_TRUE(eventually([&] { return smtp.messages().size() == 1; })) << app.output();
  const auto attached = parse::attachment_part(smtp.messages()[0].data, 0);
  ASSERT_TRUE(attached) << smtp.messages()[0].data;
  EXPECT_EQ(attached->name, "report.pdf");
  EXPECT_EQ(attached->bytes, "%PDF-1.4 the quarterly report");
  EXPECT_EQ(smtp.messages()[0].recipients, std::vector<std::string>{"bob@example.org"});
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
