#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/secrets.hpp"
#include "db/settings.hpp"
#include "store/store.hpp"
#include "support/app_process.hpp"
#include "support/desktop_services.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/x_window.hpp"

// The window, the tray and the close hook of the whole program, with a fake
// tray watcher and a fake notification server on the tests' private bus: the
// tray's menu is read and clicked over D-Bus as a tray host does it, and the
// window is closed the way a window manager's close button does it.

namespace {

namespace fs = std::filesystem;
using testing_support::FakeNotificationServer;
using testing_support::FakeTrayWatcher;
using testing_support::WindowState;

constexpr const char* title = "Quillmere";

// For a failure message: the program's output is read only when a test waits
// for it, so a program that ended early (a start-up that failed) is told
// apart from one still starting.
std::string printed(testing_support::AppProcess& program) {
  if (program.running()) return "the program is still running; it printed: " + program.output();
  program.wait();
  return "the program ended; it printed: " + program.output();
}

class TrayAndClose : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::KeyringSession::get();
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
  }
  std::vector<std::string> env() const {
    return {"QUILLMERE_TIMING=1", "XDG_RUNTIME_DIR=" + (home.path() / "run").string()};
  }
  bool shown() { return testing_support::window_state(title) == WindowState::viewable; }

  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
};

TEST_F(TrayAndClose, HiddenStartWithATrayHostStaysHiddenUntilASecondLaunchAndTheMenuWorks) {
  FakeTrayWatcher watcher(true);
  FakeNotificationServer notices;
  testing_support::AppProcess program(home.path(), env(), {"--hidden"});
  // A hidden page never draws, so it reports ready only once shown.
  ASSERT_TRUE(watcher.wait_for_item()) << printed(program);
  EXPECT_EQ(watcher.menu_labels(), (std::vector<std::string>{"Open Quillmere", "Sync now", "Quit"}));
  EXPECT_FALSE(shown());
  EXPECT_TRUE(fs::exists(home.path() / "run" / "org.quillmere.app" / "quillmere-tray.png"));

  {
    // A second launch, also with --hidden, hands over and shows the window.
    testing_support::AppProcess second(home.path(), env(), {"--hidden"});
    EXPECT_EQ(second.wait(), 0) << second.output();
  }
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();

  ASSERT_TRUE(testing_support::close_window(title));
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::unmapped));
  ASSERT_TRUE(watcher.click("Open Quillmere"));
  EXPECT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(watcher.click("Sync now"));  // no accounts: nothing to see, and the program goes on
  EXPECT_TRUE(program.running());
  ASSERT_TRUE(watcher.click("Quit"));
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_EQ(program.output().find("No tray icon"), std::string::npos) << program.output();
}

// Every question put to the tray watcher on the tests' bus, also while no
// watcher is there to answer it: a bus monitor, which only ever listens.
class WatcherQuestions {
 public:
  WatcherQuestions() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        testing_support::KeyringSession::get().bus_address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error(error ? error->message : "cannot reach the test bus");
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    filter_ = g_dbus_connection_add_filter(connection_, on_message, this, nullptr);
    const char* rules[] = {"type='method_call',destination='org.kde.StatusNotifierWatcher'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  60000, nullptr, &error);
    if (!reply) throw std::runtime_error(error ? error->message : "cannot monitor the test bus");
    g_variant_unref(reply);
  }
  ~WatcherQuestions() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // Whether someone has asked the watcher for a property, within the
  // safety bound.
  bool wait_for_a_look() {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, std::chrono::seconds(120), [this] { return looks_ > 0; });
  }

 private:
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    // Replies to this connection's own calls go on to GDBus.
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL && type != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    auto* self = static_cast<WatcherQuestions*>(data);
    const char* member = g_dbus_message_get_member(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && member && std::string(member) == "Get") {
      std::lock_guard lock(self->mutex_);
      ++self->looks_;
      self->seen_.notify_all();
    }
    // A monitor must never answer what it sees.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::condition_variable seen_;
  int looks_ = 0;
};

TEST_F(TrayAndClose, HiddenStartWaitsForATrayHostThatComesUpAfterTheProgram) {
  // As at login: the panel with the tray starts beside the program, and its
  // watcher is there only after the program first looked for it.
  WatcherQuestions questions;
  testing_support::AppProcess program(home.path(), env(), {"--hidden"});
  ASSERT_TRUE(questions.wait_for_a_look()) << program.output();
  FakeTrayWatcher watcher(true);
  ASSERT_TRUE(watcher.wait_for_item()) << program.output();
  EXPECT_FALSE(shown());
  // Past the program's wait for a tray, the window is still hidden.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_FALSE(shown());
  ASSERT_TRUE(watcher.click("Open Quillmere"));
  EXPECT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(watcher.click("Quit"));
  EXPECT_EQ(program.wait(), 0) << program.output();
}

TEST_F(TrayAndClose, HiddenStartWithoutAnyTrayShowsTheWindowAfterAWhile) {
  testing_support::AppProcess program(home.path(), env(), {"--hidden"});
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::viewable)) << program.output();
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  ASSERT_TRUE(testing_support::close_window(title));
  EXPECT_EQ(program.wait(), 0) << program.output();
}

TEST_F(TrayAndClose, WithoutATrayHostTheWindowShowsAndClosingEndsTheProgram) {
  // The indicator can be made, but no host would show it.
  FakeTrayWatcher watcher(false);
  testing_support::AppProcess program(home.path(), env(),
                                      {"--hidden"});
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(testing_support::close_window(title));
  EXPECT_EQ(program.wait(), 0) << program.output();
}

TEST_F(TrayAndClose, WithCloseToTrayOffClosingEndsTheProgramWithoutANotice) {
  FakeTrayWatcher watcher(true);
  FakeNotificationServer notices;
  const fs::path db_path = home.path() / "data" / "org.quillmere.app" / "quillmere.db";
  {
    // The first run makes the database; the setting is written as the page would.
    testing_support::AppProcess first(home.path(), env(), {"--hidden"});
    ASSERT_TRUE(watcher.wait_for_item()) << printed(first);
    ASSERT_TRUE(watcher.click("Quit"));
    ASSERT_EQ(first.wait(), 0) << first.output();
    db::Connection conn = store::open(db_path.string(), database_key(db_path));
    db::set_setting(conn, "close_to_tray", "off");
  }
  testing_support::AppProcess program(home.path(), env());
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(testing_support::close_window(title));
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_TRUE(notices.shown().empty());
}

// With a working notification server and with one that never answers: the
// close hook stores the hint and lets go of the database before the notice
// goes out from the notification thread, so the window and the next close
// (which takes the database lock again) still answer.
class CloseToTray : public TrayAndClose, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseToTray, HidesWithTheNoticeOnceAndTheTrayBringsTheWindowBack) {
  const bool hung = GetParam();
  FakeTrayWatcher watcher(true);
  FakeNotificationServer notices(hung);
  testing_support::AppProcess program(home.path(), env());
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(watcher.wait_for_item());

  ASSERT_TRUE(testing_support::close_window(title));
  ASSERT_TRUE(notices.wait_for(1));  // a hung server holds it from here on
  EXPECT_TRUE(testing_support::wait_for_window(title, WindowState::unmapped));
  const auto first = notices.shown();
  EXPECT_EQ(first[0].app_name, "Quillmere");
  EXPECT_EQ(first[0].summary, "Quillmere is still running");
  EXPECT_EQ(first[0].body, "It stays in the tray to tell you about new mail. Use the tray icon to open it or quit.");
  EXPECT_TRUE(program.running());

  ASSERT_TRUE(watcher.click("Open Quillmere"));
  ASSERT_TRUE(testing_support::wait_for_window(title, WindowState::viewable));
  ASSERT_TRUE(testing_support::close_window(title));
  EXPECT_TRUE(testing_support::wait_for_window(title, WindowState::unmapped));
  ASSERT_TRUE(watcher.click("Quit"));
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_EQ(notices.shown().size(), 1u);  // the second close was silent
}

INSTANTIATE_TEST_SUITE_P(NotificationServer, CloseToTray, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Hung" : "Answering"; });

}  // namespace
