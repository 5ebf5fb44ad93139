/*
 * Tests the usage statistics: the UTC labels it counts by, the consent check, the bookkeeping that
 * decides the next report, a one-time setting for older installations, the HTTPS post and the gate
 * that times tries. The bookkeeping is four settings rows. next reads them to build a Ping or
 * return nothing, and record writes them, so a report that is not accepted is built the same way
 * again. UsageTest gives each test a fresh store and clears the two environment variables.
 * UsageGateTest adds a local HTTPS server with a switchable status and a fixed random source, and
 * drives count_usage one tick at a time.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "app/app_state.hpp"
#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "stats/system.hpp"
#include "stats/usage.hpp"
#include "store/store.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"
#include "support/plain_db.hpp"
#include "support/temp_dir.hpp"
#include "version.hpp"

namespace {

using testing_support::HttpsServer;

// Each timestamp is checked for its day, month and ISO week label; around the new year the ISO
// week's year can differ from the calendar year in either direction.
TEST(UsageDates, UtcDaysMonthsAndIsoWeeks) {
  struct Case {
    std::int64_t at;
    const char* day;
    const char* month;
    const char* week;
  };
  const Case cases[] = {
      {1609372800, "2020-12-31", "2020-12", "2020-W53"},  // 2020 has 53 weeks
      {1609632000, "2021-01-03", "2021-01", "2020-W53"},  // a Sunday still in the old year's week
      {1609718400, "2021-01-04", "2021-01", "2021-W01"},
      {1735516800, "2024-12-30", "2024-12", "2025-W01"},  // a December Monday in the next year's week 1
      {1798675200, "2026-12-31", "2026-12", "2026-W53"},
      {1798761600, "2027-01-01", "2027-01", "2026-W53"},
      {1451779200, "2016-01-03", "2016-01", "2015-W53"},
      // The midnight boundary, one second either side.
      {1769990399, "2026-02-01", "2026-02", "2026-W05"},
      {1769990400, "2026-02-02", "2026-02", "2026-W06"},
      {1767225599, "2025-12-31", "2025-12", "2026-W01"},
      {1767225600, "2026-01-01", "2026-01", "2026-W01"},
      {0, "1970-01-01", "1970-01", "1970-W01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(stats::day(c.at), c.day);
    EXPECT_EQ(stats::month(c.at), c.month);
    EXPECT_EQ(stats::iso_week(c.at), c.week);
  }
}

// Gives the month of the Monday that starts a week label, or nullopt when the label does not parse
// or its year lacks that week. The parser accepts a one-digit week and a leading plus on either
// number, and refuses a minus, empty or non-digit fields, a space, and an oversized year.
TEST(UsageDates, MonthOfTheMondayOfAnIsoWeek) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-W05", "2026-01"},
      {"2026-W01", "2025-12"},  // its Monday is 29 December
      {"2026-W53", "2026-12"},
      {"2020-W53", "2020-12"},
      {"2021-W53", std::nullopt},  // 2021 has 52 weeks
      {"2026-W54", std::nullopt},
      {"2026-W00", std::nullopt},
      {"2026-W5", "2026-01"},
      {"2026-W+05", "2026-01"},
      {"+2026-W05", "2026-01"},
      {"2026-W-5", std::nullopt},
      {"2026-W", std::nullopt},
      {"-W05", std::nullopt},
      {"2026-Wx5", std::nullopt},
      {"20 26-W05", std::nullopt},
      {"99999999999-W01", std::nullopt},
  };
  for (const auto& [label, month] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(stats::month_of_week(label), month);
  }
}

class UsageTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  AppState state;
  // Read once per fixture, so expected pings match whatever machine runs the test.
  std::string os = stats::system().os;

  // Both variables are cleared first so the outer environment can neither veto consent nor change
  // the package kind.
  UsageTest() {
    ::unsetenv("QUILLMERE_NO_STATS");
    ::unsetenv("APPIMAGE");
    state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), testing_support::test_key));
  }
  // Tests set the veto variable, so it is cleared again to keep it from reaching later tests.
  ~UsageTest() override { ::unsetenv("QUILLMERE_NO_STATS"); }

  void set(const std::map<std::string, std::string>& settings) {
    // One guard for the whole loop keeps all the writes under a single lock.
    db::Guard guard = db::lock(state);
    for (const auto& [key, value] : settings) db::set_setting(guard.conn(), key, value);
  }
  std::optional<std::string> get(const std::string& key) {
    db::Guard guard = db::lock(state);
    return db::get_setting(guard.conn(), key);
  }
};

TEST_F(UsageTest, ConsentNeedsExactlyOnAndOnboardedAndNoEnvironmentVeto) {
  struct Case {
    std::optional<std::string> usage_stats;
    std::optional<std::string> onboarded;
    std::optional<std::string> no_stats_env;
    bool enabled;
  };
  // Only exactly "on" together with exactly "yes" enables reporting; a difference in case or a
  // trailing blank does not. The veto variable disables reporting even when it is empty or "0", so
  // its presence alone counts.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"on", "yes", std::nullopt, true},
      {"on", std::nullopt, std::nullopt, false},
      {"on", "Yes", std::nullopt, false},
      {"On", "yes", std::nullopt, false},
      {"on ", "yes", std::nullopt, false},
      {"off", "yes", std::nullopt, false},
      {std::nullopt, "yes", std::nullopt, false},
      {"on", "yes", "", false},
      {"on", "yes", "0", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i++);
    {
      // Both settings are deleted first so the previous case cannot leak into this one, and the
      // guard is released before the environment changes.
      db::Guard guard = db::lock(state);
      db::delete_setting(guard.conn(), "usage_stats");
      db::delete_setting(guard.conn(), "onboarded");
      if (c.usage_stats) db::set_setting(guard.conn(), "usage_stats", *c.usage_stats);
      if (c.onboarded) db::set_setting(guard.conn(), "onboarded", *c.onboarded);
    }
    if (c.no_stats_env)
      ::setenv("QUILLMERE_NO_STATS", c.no_stats_env->c_str(), 1);
    else
      ::unsetenv("QUILLMERE_NO_STATS");
    db::Guard guard = db::lock(state);
    EXPECT_EQ(stats::enabled(guard.conn()), c.enabled);
  }
}

TEST_F(UsageTest, NextReportFromTheBookkeeping) {
  const std::int64_t monday = 1770033600;     // 2026-02-02 12:00, week 2026-W06
  const std::int64_t wednesday = 1770206400;  // 2026-02-04 12:00, same week
  struct Case {
    const char* name;
    std::int64_t now;
    std::map<std::string, std::string> settings;
    std::optional<stats::Ping> expected;  // v, pkg, os and arch filled in below
  };
  // Builds the bookkeeping part of a Ping: w and m mark that a new week or month began since the
  // last report, first marks the first report ever, and iw carries the install month.
  auto ping = [](bool w, bool m, bool first, std::string iw) {
    stats::Ping p;
    p.w = w;
    p.m = m;
    p.first = first;
    p.iw = std::move(iw);
    return p;
  };
  // With no bookkeeping every flag is set and iw is the current month, and a recorded today gives
  // no report. An install value stored as a week label becomes its Monday's month (2026-W01 starts
  // in December 2025), while an impossible week or other text passes through unchanged.
  const Case cases[] = {
      {"first report ever", monday, {}, ping(true, true, true, "2026-02")},
      {"today's report already recorded", monday, {{"stats_last_day", "2026-02-02"}}, std::nullopt},
      {"new week, same month",
       monday,
       {{"stats_last_day", "2026-02-01"}, {"stats_last_week", "2026-W05"}, {"stats_last_month", "2026-02"},
        {"stats_install_week", "2025-11"}},
       ping(true, false, false, "2025-11")},
      {"same week and month",
       wednesday,
       {{"stats_last_day", "2026-02-03"}, {"stats_last_week", "2026-W06"}, {"stats_last_month", "2026-02"},
        {"stats_install_week", "2025-11"}},
       ping(false, false, false, "2025-11")},
      {"install month stored as a week label", wednesday,
       {{"stats_install_week", "2026-W01"}, {"stats_last_month", "2026-01"}}, ping(true, true, false, "2025-12")},
      {"a week its year does not have stays as it is", wednesday, {{"stats_install_week", "2025-W53"}},
       ping(true, true, false, "2025-W53")},
      {"any other text stays as it is", wednesday, {{"stats_install_week", "soon"}},
       ping(true, true, false, "soon")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      db::Guard guard = db::lock(state);
      // Clears every stats_ row so each case starts only from its own settings.
      guard.conn().exec("DELETE FROM settings WHERE key LIKE 'stats_%'");
    }
    set(c.settings);
    std::optional<stats::Ping> expected = c.expected;
    if (expected) {
      // Fields independent of the bookkeeping: the version passed in, "other" because the test
      // program sits outside /usr, this machine's os, and x86_64 as the architecture.
      expected->v = "9.8.7";
      expected->pkg = "other";
      expected->os = os;
      expected->arch = "x86_64";
    }
    db::Guard guard = db::lock(state);
    EXPECT_EQ(stats::next(guard.conn(), c.now, "9.8.7"), expected);
  }
}

TEST_F(UsageTest, RecordingWritesTheFourSettingsAndTheNextReportFollowsThem) {
  // The last second of 2025, whose ISO week already belongs to 2026.
  const std::int64_t now = 1767225599;  // 2025-12-31 23:59:59, week 2026-W01
  db::Guard guard = db::lock(state);
  auto first = stats::next(guard.conn(), now, "0.1.12");
  ASSERT_TRUE(first);
  // Records the day, ISO week and month of now, plus the install month, which is the calendar
  // month "2025-12", not the ISO week's year.
  stats::record(guard.conn(), *first, now);
  EXPECT_EQ(db::get_setting(guard.conn(), "stats_last_day"), "2025-12-31");
  EXPECT_EQ(db::get_setting(guard.conn(), "stats_last_week"), "2026-W01");
  EXPECT_EQ(db::get_setting(guard.conn(), "stats_last_month"), "2025-12");
  EXPECT_EQ(db::get_setting(guard.conn(), "stats_install_week"), "2025-12");
  // The same second again: today is already recorded, so no report is due.
  EXPECT_FALSE(stats::next(guard.conn(), now, "0.1.12"));
  // One second later it is a new day and month, but the same ISO week.
  auto second = stats::next(guard.conn(), now + 1, "0.1.12");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->w);
  EXPECT_TRUE(second->m);
  EXPECT_FALSE(second->first);
  EXPECT_EQ(second->iw, "2025-12");
}

TEST_F(UsageTest, EarlierInstallationsKeepTheirDefaultOnce) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    bool account;
    std::optional<std::string> usage_after;
  };
  // Existing installations are set to "on", whether onboarded exactly "yes" or merely holding an
  // account, while an existing "off" is kept and a fresh installation is left unset. A
  // usage_choice_kept row, even an empty one, stops any change, and every case ends with that
  // marker present.
  const Case cases[] = {
      {"choice already kept (empty value)", {{"usage_choice_kept", ""}, {"onboarded", "yes"}}, true, std::nullopt},
      {"onboarded, unset", {{"onboarded", "yes"}}, false, "on"},
      {"onboarded, off stays off", {{"onboarded", "yes"}, {"usage_stats", "off"}}, false, "off"},
      {"not onboarded but with an account", {}, true, "on"},
      {"onboarded not exactly yes, with an account", {{"onboarded", "YES"}}, true, "on"},
      {"fresh installation", {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir fresh;
    // Each case gets its own database so that one case's marker cannot skip the next.
    db::Connection conn = store::open(fresh.file("q.db"), testing_support::test_key);
    for (const auto& [key, value] : c.settings) db::set_setting(conn, key, value);
    if (c.account) db::insert_account(conn, "ann@example.org", "Ann", "imap", AccountSettings{});
    stats::keep_earlier_default(conn);
    EXPECT_EQ(db::get_setting(conn, "usage_stats"), c.usage_after);
    EXPECT_TRUE(db::get_setting(conn, "usage_choice_kept"));
    // A second start changes nothing, even after the user switched it off.
    db::set_setting(conn, "usage_stats", "off");
    stats::keep_earlier_default(conn);
    EXPECT_EQ(db::get_setting(conn, "usage_stats"), "off");
  }
}

// Points the ping at the test server and trusts the server's certificate authority file.
stats::Endpoints endpoints_of(const HttpsServer& server, const std::string& path = "/ping") {
  stats::Endpoints endpoints;
  endpoints.ping_url = server.url(path);
  endpoints.http.ca_file = server.ca_file();
  return endpoints;
}

stats::Ping sample_ping() {
  stats::Ping p;
  p.v = "0.1.12";
  p.pkg = "appimage";
  p.os = "debian-12";
  p.arch = "x86_64";
  p.w = true;
  p.m = false;
  p.first = false;
  p.iw = "2026-01";
  return p;
}

// Fixes the body's key order, expecting "d" true although sample_ping never sets it. It also
// checks that nothing reaches stdout or stderr and that no cookie or authorization header is sent.
TEST(UsageSend, PostsTheExactCompactBodyAndNothingElseAboutTheUser) {
  HttpsServer server;
  server.route("/ping", HttpsServer::Reply{204, ""});
  // No trace of the exchange is written anywhere (the same client carries
  // sign-in tokens).
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  stats::send_blocking(sample_ping(), endpoints_of(server));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto requests = server.requests_to("/ping");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            R"({"v":"0.1.12","pkg":"appimage","os":"debian-12","arch":"x86_64","d":true,"w":true,"m":false,)"
            R"("first":false,"iw":"2026-01"})");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Quillmere");
  EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST(UsageSend, FollowsA307AndFailsOnAnErrorStatus) {
  HttpsServer server;
  // A 307 carrying a Location header; the client must repeat the POST with the same body at the
  // new address.
  server.route("/old", HttpsServer::Reply{307, "", "text/plain", {}, {"Location: " + server.url("/ping")}});
  server.route("/ping", HttpsServer::Reply{200, "thanks"});
  server.route("/broken", HttpsServer::Reply{500, "no"});
  stats::send_blocking(sample_ping(), endpoints_of(server, "/old"));
  auto arrived = server.requests_to("/ping");
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].method, "POST");
  EXPECT_EQ(arrived[0].body, stats::to_json(sample_ping()));
  // Only requires that some failure is thrown, since failure_of returns "(no failure)" when
  // nothing throws.
  EXPECT_NE(testing_support::failure_of([&] { stats::send_blocking(sample_ping(), endpoints_of(server, "/broken")); }),
            "(no failure)");
}

class UsageGateTest : public UsageTest {
 protected:
  HttpsServer server;
  asio::io_context io;
  int answered = 0;
  int status = 500;

  UsageGateTest() {
    // state.usage holds the gate's shared state: endpoints, the random source and next_try.
    state.usage->endpoints = endpoints_of(server);
    // r = 25: the first try comes 10 + 25 % 20 = 15 seconds after the first tick.
    state.usage->random = [](std::span<unsigned char> out) {
      out[0] = 0;
      out[1] = 25;
    };
    // Counts requests and answers with the status the test currently sets, so a test can switch
    // from failure to success.
    server.route("/ping", [this](const HttpsServer::Request&) {
      ++answered;
      return HttpsServer::Reply{status, ""};
    });
    set({{"usage_stats", "on"}, {"onboarded", "yes"}});
  }

  // One outbox tick at `now`, then every task it started runs to its end.
  void tick(std::int64_t now) {
    // count_usage only schedules work on the executor; running io until idle completes that work,
    // and restart allows the next run.
    stats::count_usage(state, io.get_executor(), now);
    io.run();
    io.restart();
  }
};

// Trace: the tick at t0 fixes the first try at t0+15, so t0+14 sends nothing. At t0+15 a request
// gets 500, nothing is recorded and the next try moves an hour on, so t0+15+3599 is still too
// early. At t0+15+3600 the 204 is accepted and the bookkeeping written, and the retried body
// equals the first because nothing was recorded in between.
TEST_F(UsageGateTest, FirstTryAfterARandomDelayAFailureRetriedAnHourLaterNothingRecordedUntilAccepted) {
  const std::int64_t t0 = ::now();
  tick(t0);
  tick(t0 + 14);
  EXPECT_EQ(answered, 0);
  tick(t0 + 15);
  EXPECT_EQ(answered, 1);
  EXPECT_FALSE(get("stats_last_day"));  // 500: nothing recorded
  tick(t0 + 15 + 3599);
  EXPECT_EQ(answered, 1);
  status = 204;
  tick(t0 + 15 + 3600);
  EXPECT_EQ(answered, 2);
  EXPECT_TRUE(get("stats_last_day"));
  EXPECT_TRUE(get("stats_install_week"));
  EXPECT_EQ(server.requests_to("/ping")[1].body, server.requests_to("/ping")[0].body);
}

TEST_F(UsageGateTest, AFailingRandomSourceStillOpensTheGateAndNoConsentMeansNoRequest) {
  // A throwing random source is not fatal: the next_try check below shows the first try still
  // falls 10 seconds after the first tick.
  state.usage->random = [](std::span<unsigned char>) { throw Error("No random numbers available: test"); };
  set({{"usage_stats", "off"}});
  const std::int64_t t0 = ::now();
  tick(t0);
  tick(t0 + 10);
  // With consent off, the due try at t0+10 sends nothing yet still moves next_try an hour on.
  EXPECT_EQ(state.usage->next_try, t0 + 10 + 3600);
  set({{"usage_stats", "on"}});
  ::setenv("QUILLMERE_NO_STATS", "", 1);
  // Consent is back on, but the empty veto variable still blocks the request; the UsageTest
  // destructor clears it afterwards.
  tick(t0 + 10 + 3600);
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
