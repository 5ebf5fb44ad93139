/*
 * Decides when to send the anonymous usage ping, builds it from stored settings, sends it and
 * records it. count_usage keeps a per-process schedule in Usage::next_try and checks enabled()
 * under the database lock. It then asks next() for a Ping and spawns a detached task; that task
 * POSTs the ping off the event loop through send and calls record only after the endpoint accepts
 * it. The UTC day, month and ISO-week texts are compared with the stored stats_last_* settings to
 * set the ping's flags, and record writes the same texts back.
 */
#include "stats/usage.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>

#include "app/app_state.hpp"
#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "platform/offload.hpp"
#include "stats/system.hpp"
#include "version.hpp"

namespace stats {
namespace {

using namespace std::chrono;

// floor, not truncation, so times before 1970 fall on the earlier day: -1 gives 1969-12-31.
sys_days day_of(std::int64_t unix_time) { return floor<days>(sys_seconds(seconds(unix_time))); }

// Only the last two decimal digits are kept: 123 gives "23".
std::string two_digits(unsigned n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

std::string year_text(int y) {
  // Widening to long before negating keeps the negation from overflowing; years are padded to four
  // digits, so 7 gives "0007" and -45 gives "-0045".
  std::string digits = std::to_string(y < 0 ? -static_cast<long>(y) : y);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return y < 0 ? "-" + digits : digits;
}

std::string month_text(year_month_day ymd) {
  return year_text(static_cast<int>(ymd.year())) + "-" + two_digits(static_cast<unsigned>(ymd.month()));
}

// The ISO week-numbering year and week of a day (ISO 8601: weeks start on
// Monday; week 1 holds the year's first Thursday).
struct IsoWeek {
  int year;
  unsigned week;
};

IsoWeek iso_week_of(sys_days d) {
  unsigned iso_weekday = weekday(d).iso_encoding();  // Monday 1 .. Sunday 7
  // The Thursday of d's Monday-to-Sunday week decides the ISO year. For 2021-01-01, a Friday (5),
  // this is 2020-12-31, which is 365 days after 2020-01-01, so 365/7+1 gives 2020-W53.
  sys_days thursday = d - days(iso_weekday - 1) + days(3);
  year y = year_month_day(thursday).year();
  sys_days first = sys_days(y / January / 1);
  return IsoWeek{static_cast<int>(y), static_cast<unsigned>((thursday - first).count() / 7 + 1)};
}

sys_days monday_of_week_one(year y) {
  sys_days jan4 = sys_days(y / January / 4);
  // Week 1 always contains 4 January, so its Monday is the Monday on or before that day.
  return jan4 - days(weekday(jan4).iso_encoding() - 1);
}

// An optional sign ("+", and "-" when allowed) and ASCII digits.
std::optional<long long> signed_number(std::string_view text, bool minus_allowed) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (minus_allowed && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping past 32 bits keeps the accumulation from overflowing on long digit runs.
    if (value > 0xFFFFFFFFLL) return std::nullopt;
  }
  return negative ? -value : value;
}

bool truthy_setting(db::Connection& conn, std::string_view key, std::string_view wanted) {
  try {
    // A missing setting compares unequal, so it reads as false, just like a failed read.
    return db::get_setting(conn, key) == wanted;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string to_json(const Ping& ping) {
  nlohmann::ordered_json j;
  j["v"] = ping.v;
  j["pkg"] = ping.pkg;
  j["os"] = ping.os;
  j["arch"] = ping.arch;
  j["d"] = ping.d;
  j["w"] = ping.w;
  j["m"] = ping.m;
  j["first"] = ping.first;
  j["iw"] = ping.iw;
  // Compact output; invalid UTF-8 in a field is replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string day(std::int64_t unix_time) {
  year_month_day ymd(day_of(unix_time));
  return month_text(ymd) + "-" + two_digits(static_cast<unsigned>(ymd.day()));
}

std::string month(std::int64_t unix_time) { return month_text(year_month_day(day_of(unix_time))); }

std::string iso_week(std::int64_t unix_time) {
  IsoWeek w = iso_week_of(day_of(unix_time));
  return year_text(w.year) + "-W" + two_digits(w.week);
}

std::optional<std::string> month_of_week(std::string_view label) {
  std::size_t mark = label.find("-W");
  if (mark == std::string_view::npos) return std::nullopt;
  auto y = signed_number(label.substr(0, mark), true);
  auto w = signed_number(label.substr(mark + 2), false);
  // The bounds keep one year of margin at each end, because the Monday of week 1 can fall in the
  // previous year.
  if (!y || !w || *y < static_cast<int>(year::min()) + 1 || *y > static_cast<int>(year::max()) - 1 || *w < 1)
    return std::nullopt;
  year iso_year(static_cast<int>(*y));
  // A year has 53 ISO weeks exactly when 28 December lies in week 53.
  unsigned weeks = iso_week_of(sys_days(iso_year / December / 28)).week;
  if (*w > weeks) return std::nullopt;
  // For "2026-W05": 4 January 2026 is a Sunday, so week 1 starts 2025-12-29; adding 28 days gives
  // 2026-01-26, so the result is "2026-01".
  sys_days monday = monday_of_week_one(iso_year) + days(7 * (*w - 1));
  return month_text(year_month_day(monday));
}

bool enabled(db::Connection& conn) {
  // Any value, even an empty one, turns the ping off.
  if (std::getenv("QUILLMERE_NO_STATS") != nullptr) return false;
  if (!truthy_setting(conn, "usage_stats", "on")) return false;
  return truthy_setting(conn, "onboarded", "yes");
}

std::optional<Ping> next(db::Connection& conn, std::int64_t now, std::string_view version) {
  if (db::get_setting(conn, "stats_last_day") == day(now)) return std::nullopt;
  std::optional<std::string> install = db::get_setting(conn, "stats_install_week");
  // A week label that does not read is kept as stored text.
  if (install && install->find("-W") != std::string::npos) {
    if (auto m = month_of_week(*install)) install = *m;
  }
  System system = stats::system();
  std::optional<std::string> last_week = db::get_setting(conn, "stats_last_week");
  std::optional<std::string> last_month = db::get_setting(conn, "stats_last_month");
  Ping ping;
  ping.v = std::string(version);
  ping.pkg = system.package_kind;
  ping.os = system.os;
  ping.arch = arch;
  ping.d = true;
  // A missing stored week also differs, so the first report of all sets w, and m in the same way.
  ping.w = last_week != iso_week(now);
  ping.m = last_month != month(now);
  ping.first = !install.has_value();
  // The first report takes the current month as its install month; record stores it so that later
  // reports repeat it.
  ping.iw = install.value_or(month(now));
  return ping;
}

void send_blocking(const Ping& ping, const Endpoints& endpoints) {
  platform::HttpsConfig config;
  config.ca_file = endpoints.http.ca_file;
  config.timeout = std::chrono::seconds(15);
  config.user_agent = platform::quillmere_user_agent;
  config.follow_redirects = true;
  // The answer is not read; a small limit keeps a talkative server cheap.
  config.max_body = 65536;
  platform::HttpsRequest request;
  request.method = "POST";
  request.url = endpoints.ping_url;
  request.content_type = "application/json";
  request.body = to_json(ping);
  // The answer's body is discarded as it arrives.
  request.on_body = [](std::string_view) {};
  platform::HttpsResponse response = platform::HttpsClient(config).send(request);
  if (!response.ok()) throw Error("The usage report was refused (" + platform::status_line(response.status) + ").");
}

// Not a coroutine: g++ 12 mis-copies coroutine parameters captured by lambdas.
asio::awaitable<void> send(Ping ping, Endpoints endpoints) {
  return platform::offload(
      [ping = std::move(ping), endpoints = std::move(endpoints)] { send_blocking(ping, endpoints); });
}

void record(db::Connection& conn, const Ping& ping, std::int64_t now) {
  db::set_setting(conn, "stats_last_day", day(now));
  db::set_setting(conn, "stats_last_week", iso_week(now));
  db::set_setting(conn, "stats_last_month", month(now));
  db::set_setting(conn, "stats_install_week", ping.iw);
}

void keep_earlier_default(db::Connection& conn) {
  // Runs once: the marker is written whatever the outcome, and a stored usage_stats choice is
  // never overwritten.
  if (db::get_setting(conn, "usage_choice_kept")) return;
  bool earlier = truthy_setting(conn, "onboarded", "yes") || !db::list_accounts(conn).empty();
  if (earlier && !db::get_setting(conn, "usage_stats")) db::set_setting(conn, "usage_stats", "on");
  db::set_setting(conn, "usage_choice_kept", "yes");
}

void count_usage(AppState& state, const asio::any_io_executor& executor, std::int64_t now) {
  Usage& usage = *state.usage;
  if (usage.next_try == 0) {
    std::array<unsigned char, 2> r{};
    try {
      usage.random(r);
    } catch (const std::exception&) {
      r = {};
    }
    // Two random bytes give 10 to 29 seconds: 0x01,0x2C is 300, and 300 % 20 is 0, so the wait is
    // 10; a failed random source gives zeros and also 10.
    unsigned value = (unsigned{r[0]} << 8) | r[1];
    usage.next_try = now + 10 + value % 20;
  }
  if (now < usage.next_try) return;
  // The next try moves an hour ahead before any check, so a disabled gate, a failed read or an
  // already-sent day also waits an hour.
  usage.next_try = now + 3600;
  std::optional<Ping> ping;
  try {
    // The lock is released at the end of this block, before the send task starts.
    db::Guard guard = db::lock(state);
    if (!enabled(guard.conn())) return;
    ping = next(guard.conn(), now, quillmere::version);
  } catch (const std::exception&) {
    return;
  }
  if (!ping) return;
  auto task = [](db::Handle handle, Ping report, Endpoints endpoints) -> asio::awaitable<void> {
    try {
      // A failed send throws at the co_await, so record is skipped; record uses the time of
      // acceptance, not the time the ping was built.
      asio::awaitable<void> sending = send(report, endpoints);
      co_await std::move(sending);
      db::Guard guard = db::lock(*handle);
      record(guard.conn(), report, ::now());
    } catch (const std::exception&) {
      // Silent: an unaccepted report is sent again on a later hourly try.
    }
  };
  // The task's arguments are copies held in its coroutine frame, so it does not depend on
  // state.usage living on.
  asio::co_spawn(executor, task(state.db, *ping, usage.endpoints), asio::detached);
}

}  // namespace stats
