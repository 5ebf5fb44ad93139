/*
 * Checks the update check against a local HTTPS server. Each test routes a feed at /latest.json,
 * runs check_update through an AppState whose endpoints point at that server and its CA file, and
 * then inspects the returned offer, the pending offer update_status reports, the recorded events
 * and the requests the server saw. A usable newer feed becomes the pending offer and is announced;
 * an unreadable or not-newer feed clears it and announces null. HTTP, size and connection failures
 * throw, keep the old offer and announce nothing. UpdateGateTest drives look_for_update with
 * explicit clock values to check when a request is made at all.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "db/settings.hpp"
#include "store/store.hpp"
#include "support/dovecot.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"
#include "support/loopback_listener.hpp"
#include "support/plain_db.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "updates/check.hpp"

namespace {

using testing_support::HttpsServer;
using testing_support::run_async;

// Guards the list with a mutex so emit may come from a thread other than the test's; events()
// returns a copy taken under the lock.
class RecordedEvents : public desktop::Events {
 public:
  void emit(std::string_view event, std::string payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  HttpsServer server;
  testing_support::TempDir dir;
  AppState state;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();

  UpdateCheckTest() {
    ::setenv("APPIMAGE", "", 1);  // package kind "appimage"
    // Each test gets its own database in a fresh temporary folder. The feed URL and CA file point
    // at the local server, so its certificate is verified against that server's own CA.
    state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), testing_support::test_key));
    state.updates->endpoints.feed_url = server.url("/latest.json");
    state.updates->endpoints.http.ca_file = server.ca_file();
    state.updates->events = events;
  }
  // APPIMAGE is removed again so the package kind set here does not carry over into later tests in
  // the same process.
  ~UpdateCheckTest() override { ::unsetenv("APPIMAGE"); }

  // With announce_length false the reply is sent without a declared length, which the size-limit
  // test relies on.
  void feed(int status, std::string body, bool announce_length = true) {
    server.route("/latest.json", HttpsServer::Reply{status, std::move(body), "application/json", {}, {}, announce_length});
  }
  // Runs one check and returns its error text, or "(no failure)" when the check succeeds.
  std::string check_failure() {
    return testing_support::failure_of([&] { run_async(updates::check_update(state)); });
  }
};

TEST_F(UpdateCheckTest, ANewerReleaseBecomesThePendingOfferAndIsAnnounced) {
  EXPECT_EQ(updates::update_status(state), std::nullopt);
  feed(200, R"({"version":" v0.2.0","notes":"New\nthings"})");
  auto offer = run_async(updates::check_update(state));
  // The version loses its blank and its leading v, the notes lose the newline, and an appimage
  // package is offered as "install".
  updates::Available expected{"0.2.0", "Newthings", "install", "appimage"};
  EXPECT_EQ(offer, expected);
  EXPECT_EQ(updates::update_status(state), expected);
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].first, "update-available");
  EXPECT_EQ(events->events()[0].second, updates::to_json(expected));
  auto requests = server.requests_to("/latest.json");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Quillmere");
}

TEST_F(UpdateCheckTest, AnUnreadableFeedClearsTheOfferAndAnnouncesNull) {
  // A valid offer is made first, so each case below shows the offer being cleared, not merely
  // absent.
  feed(200, R"({"version":"0.2.0"})");
  run_async(updates::check_update(state));
  // Not JSON, no version, a version that is not newer, and a version given twice each count as
  // unreadable: the check returns nullopt, no offer stays pending, and a "null" event is sent.
  for (const char* body : {"<html>not json</html>", R"({"notes":"no version"})", R"({"version":"0.1.12"})",
                           R"({"version":"0.1.11","version":"0.2.0"})"}) {
    SCOPED_TRACE(body);
    feed(200, body);
    EXPECT_EQ(run_async(updates::check_update(state)), std::nullopt);
    EXPECT_EQ(updates::update_status(state), std::nullopt);
    EXPECT_EQ(events->events().back().second, "null");
  }
}

TEST_F(UpdateCheckTest, FailuresKeepTheOldOfferAndAnnounceNothing) {
  feed(200, R"({"version":"0.2.0"})");
  auto offer = run_async(updates::check_update(state));
  server.route("/elsewhere", HttpsServer::Reply{200, R"({"version":"9.0.0"})"});
  // Non-2xx answers are errors, named by status code and reason, with "<unknown status code>" for
  // 599. A 302 is reported, not followed.
  const std::pair<HttpsServer::Reply, std::string> cases[] = {
      {{404, "gone"}, "The update check answered 404 Not Found."},
      {{500, ""}, "The update check answered 500 Internal Server Error."},
      {{599, ""}, "The update check answered 599 <unknown status code>."},
      {{302, "", "text/plain", {}, {"Location: " + server.url("/elsewhere")}}, "The update check answered 302 Found."},
  };
  for (const auto& [reply, text] : cases) {
    SCOPED_TRACE(text);
    server.route("/latest.json", reply);
    EXPECT_EQ(check_failure(), text);
    EXPECT_EQ(updates::update_status(state), offer);
  }
  EXPECT_TRUE(server.requests_to("/elsewhere").empty());  // no redirect followed
  EXPECT_EQ(events->events().size(), 1u);
}

// Not libcurl's own sentence: which server, where, and what to check.
TEST_F(UpdateCheckTest, AnUpdateServerOutOfReachIsNamedWithWhatToCheck) {
  // RefusingPort gives a local port that refuses connections, so the connection fails at once.
  const testing_support::RefusingPort nobody;
  const std::string port = std::to_string(nobody.port());
  state.updates->endpoints.feed_url = "https://127.0.0.1:" + port + "/latest.json";
  EXPECT_EQ(check_failure(), "Could not connect to the update server 127.0.0.1 on port " + port +
                                 ". Check the internet connection. (Couldn't connect to server)");
  EXPECT_TRUE(events->events().empty());
}

TEST_F(UpdateCheckTest, TheSizeLimitHoldsAtExactly65536Bytes) {
  std::string body = R"({"version":"0.2.0"})";
  // The feed text is 19 bytes, so 65517 spaces bring it to exactly 65536.
  body.append(65536 - body.size(), ' ');
  feed(200, body);
  EXPECT_EQ(check_failure(), "(no failure)");
  feed(200, body, false);
  EXPECT_EQ(check_failure(), "(no failure)");
  // One byte more, 65537 in all, is refused.
  feed(200, body + " ");
  EXPECT_EQ(check_failure(), "The update check returned too much.");
  // A server that announces no length is stopped while it sends.
  feed(200, body + std::string(100000, ' '), false);
  EXPECT_EQ(check_failure(), "The update check returned too much.");
}

TEST_F(UpdateCheckTest, OtherPackageKindsAreOfferedTheirWay) {
  ::unsetenv("APPIMAGE");  // the test program lies outside /usr: "other"
  feed(200, R"({"version":"0.2.0"})");
  EXPECT_EQ(run_async(updates::check_update(state)), (updates::Available{"0.2.0", "", "download", "other"}));
}

class UpdateGateTest : public UpdateCheckTest {
 protected:
  asio::io_context io;

  // Runs one gate step at the given clock value and drains every handler it posted. io is
  // restarted because run() leaves it stopped, and a later run() would otherwise return at once.
  void tick(std::int64_t now) {
    updates::look_for_update(state, io.get_executor(), now);
    io.run();
    io.restart();
  }
  std::size_t checks() { return server.requests_to("/latest.json").size(); }
};

// The first tick only starts the clock. The failing check at t0+45 still moves the next try 21600
// s (six hours) later, so t0+45+21599 makes no request.
TEST_F(UpdateGateTest, First45SecondsAfterTheFirstTickThenEverySixHours) {
  feed(500, "");
  const std::int64_t t0 = 1'000'000;
  tick(t0);
  tick(t0 + 44);
  EXPECT_EQ(checks(), 0u);
  tick(t0 + 45);
  EXPECT_EQ(checks(), 1u);
  tick(t0 + 45 + 21599);
  EXPECT_EQ(checks(), 1u);
  feed(200, R"({"version":"0.2.0"})");
  tick(t0 + 45 + 21600);
  EXPECT_EQ(checks(), 2u);
  EXPECT_TRUE(updates::update_status(state));
}

TEST_F(UpdateGateTest, OffMeansNoRequestAndTheSettingIsReadAgainHourly) {
  feed(200, R"({"version":"0.2.0"})");
  {
    db::Guard guard = db::lock(state);
    db::set_setting(guard.conn(), "update_check", "off");
  }
  const std::int64_t t0 = 1'000'000;
  tick(t0);
  tick(t0 + 45);
  // The tick at t0+45 found the setting off, made no request, and set the next look one hour
  // later.
  EXPECT_EQ(state.updates->next_try, t0 + 45 + 3600);
  {
    db::Guard guard = db::lock(state);
    db::set_setting(guard.conn(), "update_check", "OFF");  // only exactly "off" is off
  }
  tick(t0 + 45 + 3599);
  EXPECT_EQ(checks(), 0u);
  // Now "OFF" is read and, since it is not exactly "off", the request goes through.
  tick(t0 + 45 + 3600);
  EXPECT_EQ(checks(), 1u);
}

}  // namespace
