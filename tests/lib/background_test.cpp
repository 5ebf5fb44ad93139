#include <gio/gio.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <filesystem>
#include <memory>

#include "db/settings.hpp"
#include "lib/background.hpp"
#include "lib/single_instance.hpp"
#include "platform/runtime.hpp"
#include "store/store.hpp"
#include "support/desktop_fakes.hpp"
#include "support/https_server.hpp"
#include "support/keyring_session.hpp"
#include "support/plain_db.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsServer;

class OutboxTick : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  // The clean-up of opened copies works in this folder, not the user's.
  testing_support::ScopedEnv cache{"XDG_CACHE_HOME", dir.file("cache")};
  HttpsServer server;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  testing_support::RecordingEvents events;
  asio::io_context io;
  const std::int64_t t0 = 1'000'000;
  std::int64_t clock = t0;

  OutboxTick() {
    state->db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), testing_support::test_key));
    state->outbox_waker = std::make_shared<platform::WakeSignal>();
    state->updates->endpoints.feed_url = server.url("/latest.json");
    state->updates->endpoints.http.ca_file = server.ca_file();
    state->usage->endpoints.ping_url = server.url("/ping");
    state->usage->endpoints.http.ca_file = server.ca_file();
    // The usage gate's first try: 10 + 5 % 20 = 15 seconds after the first tick.
    state->usage->random = [](std::span<unsigned char> out) {
      out[0] = 0;
      out[1] = 5;
    };
    server.route("/latest.json", HttpsServer::Reply{200, R"({"version":"0.0.1"})"});
    server.route("/ping", HttpsServer::Reply{200, ""});
    auto db = db::lock(*state);
    db::set_setting(*db, "usage_stats", "on");
    db::set_setting(*db, "onboarded", "yes");
  }

  // One tick at `clock`, then every task it started runs to its end.
  void tick(smtp::Outbox& outbox) {
    asio::co_spawn(io, outbox.tick(), asio::detached);
    io.run();
    io.restart();
  }
  std::size_t pings() { return server.requests_to("/ping").size(); }
  std::size_t checks() { return server.requests_to("/latest.json").size(); }
};

TEST_F(OutboxTick, DrivesTheOpenedCopiesCleanUpAndTheUsageAndUpdateGates) {
  const fs::path opened = fs::path(dir.file("cache")) / "org.quillmere.app" / "opened-attachments";
  fs::create_directories(opened / "old");
  fs::last_write_time(opened / "old", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::create_directories(opened / "fresh");
  smtp::Outbox outbox(app::outbox_context(state, io.get_executor(), &events, [this] { return clock; }));

  tick(outbox);
  EXPECT_FALSE(fs::exists(opened / "old"));
  EXPECT_TRUE(fs::exists(opened / "fresh"));
  clock = t0 + 14;
  tick(outbox);
  EXPECT_EQ(pings(), 0u);
  clock = t0 + 15;
  tick(outbox);
  EXPECT_EQ(pings(), 1u);
  EXPECT_EQ(checks(), 0u);
  clock = t0 + 45;
  tick(outbox);
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(pings(), 1u);  // at most one try an hour
  // With update_check off the gate starts no check.
  {
    auto db = db::lock(*state);
    db::set_setting(*db, "update_check", "off");
  }
  clock = t0 + 45 + 21600;
  tick(outbox);
  EXPECT_EQ(checks(), 1u);
}

TEST_F(OutboxTick, TheWakerReachesTheWorkerAndTheAccountsTasks) {
  auto woken = std::make_shared<platform::WakeSignal>();
  state->wakers->signals[7] = woken;
  app::StateWaker waker(state);
  waker.wake_outbox();
  waker.wake_account(7);
  waker.wake_account(8);  // no task: ignored
  // Each signal holds its one wake: a wait completes at once.
  platform::Runtime runtime(1);
  runtime.block_on(state->outbox_waker->wait());
  runtime.block_on(woken->wait());
}

bool name_has_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (answer) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  g_object_unref(bus);
  return owned;
}

TEST(BusName, ReleaseGivesTheSingleInstanceNameUpForTheNextCopy) {
  testing_support::KeyringSession::get();  // the tests' private session bus
  const char* id = "org.quillmere.test.BusName";
  GApplication* application = g_application_new(id, G_APPLICATION_DEFAULT_FLAGS);
  app::BusName unregistered(application);
  unregistered.release();  // not on the bus yet: nothing to give up
  ASSERT_TRUE(g_application_register(application, nullptr, nullptr));
  EXPECT_TRUE(name_has_owner(id));
  app::BusName(application).release();
  // A copy started now finds the name free and runs instead of handing over.
  EXPECT_FALSE(name_has_owner(id));
  g_object_unref(application);
}

}  // namespace
