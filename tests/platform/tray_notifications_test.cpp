#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error/error.hpp"
#include "platform/notifications.hpp"
#include "platform/tray.hpp"
#include "support/desktop_services.hpp"
#include "support/keyring_session.hpp"
#include "support/virtual_display.hpp"
#include "support/x_window.hpp"

// The tray and the notifications against fake desktop services on the
// tests' private bus. The services answer from threads of their own; the
// tray lives on this thread, whose main context the tests turn.

// Where libnotify's blocking show runs: this program's definition stands in
// for the library's (the core's call binds to it) and passes the call on.
namespace {
struct ShowCall {
  std::thread::id thread;
  bool own_context = false;  // a main context of its own, not the default one
};
std::mutex show_mutex;
std::vector<ShowCall> show_calls;
}  // namespace

extern "C" gboolean notify_notification_show(NotifyNotification* notification, GError** error) {
  GMainContext* context = g_main_context_get_thread_default();
  {
    std::lock_guard lock(show_mutex);
    show_calls.push_back({std::this_thread::get_id(), context && context != g_main_context_default()});
  }
  using Show = gboolean (*)(NotifyNotification*, GError**);
  static const auto real = reinterpret_cast<Show>(dlsym(RTLD_NEXT, "notify_notification_show"));
  return real(notification, error);
}

namespace {

using testing_support::FakeNotificationServer;
using testing_support::FakeTrayWatcher;

const std::vector<platform::TrayItem> items = {{"open", "Open Quillmere"}, {"sync", "Sync now"}, {"quit", "Quit"}};

// Turns this thread's main context until `done` holds (a safety bound).
template <class F>
bool turn_until(F done) {
  for (int i = 0; i < 3000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(Notifications, ReachTheServerFromAnyThreadWithTheirTextAsGiven) {
  testing_support::KeyringSession::get();
  FakeNotificationServer server;
  platform::DesktopNotifications notifications;
  notifications.notify("Ann Example", "Lunch &amp; <b>plans</b>");
  std::thread([&notifications] { notifications.notify("2 new messages", "Bob, Carol"); }).join();
  ASSERT_TRUE(server.wait_for(2));
  const auto shown = server.shown();
  EXPECT_EQ(shown[0].app_name, "Quillmere");
  EXPECT_EQ(shown[0].summary, "Ann Example");
  EXPECT_EQ(shown[0].body, "Lunch &amp; <b>plans</b>");
  EXPECT_EQ(shown[1].summary, "2 new messages");
  // Shown by the notification thread on its own main context: a caller
  // (the GTK thread, the close hook) never waits for the server, and the
  // default main context is never used.
  std::lock_guard lock(show_mutex);
  ASSERT_EQ(show_calls.size(), 2u);
  for (const ShowCall& call : show_calls) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_TRUE(call.own_context);
  }
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::KeyringSession::get();
    testing_support::VirtualDisplay::for_process();
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

TEST_F(TrayTest, WithoutATrayLibraryCreationFailsWithTheLoadersReason) {
  try {
    platform::Tray tray({"libquillmere-no-such-tray.so.1"}, "main", "Quillmere", "", items, nullptr);
    FAIL() << "a tray was made without a library";
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("libquillmere-no-such-tray.so.1"), std::string::npos) << e.message();
  }
}

TEST_F(TrayTest, ReadyFollowsTheTrayHostAsItComesAndGoes) {
  auto watcher = std::make_unique<FakeTrayWatcher>(false);
  platform::Tray tray(platform::Tray::default_libraries(), "main", "Quillmere", "", items, nullptr);
  EXPECT_FALSE(tray.ready());
  watcher->set_host_registered(true);
  EXPECT_TRUE(turn_until([&] { return tray.ready(); }));
  watcher->set_host_registered(false);
  EXPECT_TRUE(turn_until([&] { return !tray.ready(); }));
  watcher->set_host_registered(true);
  ASSERT_TRUE(turn_until([&] { return tray.ready(); }));
  watcher.reset();  // the watcher leaves the bus
  EXPECT_TRUE(turn_until([&] { return !tray.ready(); }));
}

TEST_F(TrayTest, WithoutAWatcherAnXEmbedTrayMakesItReadyWhileItIsThere) {
  platform::Tray tray(platform::Tray::default_libraries(), "main", "Quillmere", "", items, nullptr);
  EXPECT_FALSE(tray.ready());
  {
    testing_support::XEmbedTraySelection xembed_tray;
    EXPECT_TRUE(tray.ready());
  }
  EXPECT_FALSE(tray.ready());
}

TEST_F(TrayTest, AWatcherWithAHostAtCreationMakesTheTrayReadyAtOnce) {
  FakeTrayWatcher watcher(true);
  platform::Tray tray(platform::Tray::default_libraries(), "main", "Quillmere", "", items, nullptr);
  EXPECT_TRUE(tray.ready());
}

}  // namespace
