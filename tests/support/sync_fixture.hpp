#pragma once

// A store with one account whose IMAP server a test chooses, the session pool
// opening sessions to it, and a notifier that records what the sync engine
// reports.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "db/accounts_folders.hpp"
#include "error/error.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"
#include "sync/session_pool.hpp"
#include "sync/task.hpp"

namespace sync_test {

class FixedDirectory : public sync::AccountDirectory {
 public:
  asio::awaitable<Login> login(const AppState&, std::int64_t) override {
    std::lock_guard lock(mutex);
    co_return Login{imap, secret};
  }
  std::mutex mutex;
  std::optional<ServerSettings> imap;
  Secret secret;
};

struct RecordingNotifier : sync::Notifier {
  void progress(const Progress& p) override {
    std::lock_guard lock(mutex);
    reports.push_back(p);
  }
  void new_mail(std::int64_t, const std::vector<sync::MailItem>& items) override {
    std::lock_guard lock(mutex);
    mail.push_back(items);
  }
  void changed(std::int64_t) override {
    std::lock_guard lock(mutex);
    ++changes;
  }
  std::mutex mutex;
  std::vector<Progress> reports;
  std::vector<std::vector<sync::MailItem>> mail;
  int changes = 0;
};

// What the page and the desktop were sent by a sync task.
struct RecordingUi : desktop::Events, desktop::Notifications {
  void emit(std::string_view event, std::string payload) noexcept override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  void notify(const std::string& title, const std::string& body) noexcept override {
    std::lock_guard lock(mutex);
    shown.push_back({title, body});
  }
  std::size_t count(std::string_view event, std::string_view part = "") {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [name, payload] : events)
      if (name == event && payload.find(part) != std::string::npos) ++n;
    return n;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<sync::Notification> shown;
};

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() { fresh_state(); }

  // A new application state over a new, empty database.
  void fresh_state() {
    run.reset();
    state = std::make_shared<AppState>();
    state->db = std::make_shared<db::Shared>(
        store::open(dir.file("quillmere" + std::to_string(++generation) + ".db"), testing_support::test_key));
    state->engine = std::make_shared<sync::Engine>();
    state->engine->executor = rt.context().get_executor();
    state->engine->events = ui;
    state->engine->notifications = ui;
  }

  void use_server(ServerSettings settings, Secret secret, imap::ConnectOptions options = {}) {
    directory->imap = settings;
    directory->secret = secret;
    state->sessions = std::make_shared<sync::SessionPool>(directory, options);
    db::Guard db = db::lock(*state);
    AccountSettings account_settings;
    account_settings.imap = settings;
    account = db::insert_account(*db, "me@example.org", "Me", "imap", account_settings);
    run.emplace(sync::Run{*state, account, notifier});
  }

  // The account signs in to the Dovecot over TLS.
  void use_dovecot(const testing_support::Dovecot& server) {
    imap::ConnectOptions options;
    options.tls.ca_file = server.ca_file();
    use_server(ServerSettings{"localhost", server.imaps_port(), Security::tls, testing_support::Dovecot::user},
               Secret::password(testing_support::Dovecot::password), options);
  }

  imap::Session connect() { return rt.block_on(sync::connect_account(*state, account)); }

  // The error text of the operation, or "" when it succeeded.
  template <class T>
  std::string error_of(asio::awaitable<T> operation) {
    try {
      rt.block_on(std::move(operation));
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  }

  std::int64_t count(const std::string& sql) {
    db::Guard db = db::lock(*state);
    db::Statement s = db->prepare(sql);
    s.expect_row();
    return s.int64(0);
  }
  // The first column of the first row as text.
  std::string text(const std::string& sql) {
    db::Guard db = db::lock(*state);
    db::Statement s = db->prepare("SELECT CAST((" + sql + ") AS TEXT)");
    s.expect_row();
    return s.is_null(0) ? "NULL" : s.text(0);
  }

  // Ends every sync task the test started (it no longer owns its id); then
  // only the test holds the state, and the pooled sessions close on the
  // runtime's loop.
  void end_account_tasks() {
    std::vector<std::shared_ptr<platform::WakeSignal>> signals;
    {
      std::lock_guard lock(state->wakers->mutex);
      for (auto& [id, signal] : state->wakers->signals) signals.push_back(signal);
      state->wakers->signals.clear();
    }
    for (auto& signal : signals) signal->wake();
    signals.clear();
    EXPECT_TRUE(eventually([&] { return state.use_count() == 1; }));
    state->sessions.reset();
  }

  // Waits for a condition that the test makes happen; the bound is only a
  // safety net against a hang.
  static bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  testing_support::TempDir dir;
  platform::Runtime rt{2};
  std::shared_ptr<AppState> state;
  std::shared_ptr<FixedDirectory> directory = std::make_shared<FixedDirectory>();
  std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
  std::int64_t account = 0;
  int generation = 0;
  RecordingNotifier notifier;
  std::optional<sync::Run> run;
};

}  // namespace sync_test
