#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "platform/https_client.hpp"
#include "platform/random.hpp"

struct AppState;

// The anonymous usage ping: with the user's consent, at most once a UTC day,
// one small JSON object saying that one more copy is in use. It names the
// version, the kind of copy, the distribution and the architecture, and
// whether this is the copy's first report of the week, the month and its
// life; nothing that identifies the user or the machine. Every failure is
// silent.
namespace stats {

inline constexpr std::string_view default_ping_url = "https://stats.quillmere.org/ping";

// Where the ping goes. Only tests point it elsewhere (a loopback server with
// a test certificate authority: only `ca_file` is taken from `http`).
struct Endpoints {
  std::string ping_url{default_ping_url};
  platform::HttpsConfig http{};
};

struct Ping {
  std::string v;     // the program's version
  std::string pkg;   // the package kind
  std::string os;    // the os value
  std::string arch;  // the architecture built for
  bool d = true;
  bool w = false;      // first recorded report of this ISO week
  bool m = false;      // first recorded report of this month
  bool first = false;  // no report was ever recorded
  std::string iw;      // the month of the first report, "%Y-%m"
  bool operator==(const Ping&) const = default;
};

// Compact JSON, members in the order above.
std::string to_json(const Ping& ping);

// The usage gate's endpoint and schedule.
struct Usage {
  Endpoints endpoints;
  // When the gate may open next (Unix seconds, 0 = not yet set); only the
  // outbox tick touches it.
  std::int64_t next_try = 0;
  platform::RandomSource random = platform::os_random();
};

// UTC texts of a Unix time: "%Y-%m-%d", "%Y-%m" and the ISO week "%G-W%V".
std::string day(std::int64_t unix_time);
std::string month(std::int64_t unix_time);
std::string iso_week(std::int64_t unix_time);
// The "%Y-%m" month of the Monday of an ISO week label ("2026-W05"); nothing
// when the label does not read or names a week its year does not have.
std::optional<std::string> month_of_week(std::string_view label);

// Whether reports may be sent: QUILLMERE_NO_STATS unset, `usage_stats`
// exactly "on" and `onboarded` exactly "yes" (a failed read is no).
bool enabled(db::Connection& conn);

// The report to send now, or nothing when today's is recorded. Throws the
// store's Error when a setting cannot be read.
std::optional<Ping> next(db::Connection& conn, std::int64_t now, std::string_view version);

// POSTs the ping as JSON: 15 seconds in all, user agent "Quillmere", up to 10
// redirects (HTTPS only). Fails on any error or a status outside 2xx; the
// answer's body is not read.
void send_blocking(const Ping& ping, const Endpoints& endpoints);
asio::awaitable<void> send(Ping ping, Endpoints endpoints);

// Writes the bookkeeping of an accepted report; stops at the first failure.
void record(db::Connection& conn, const Ping& ping, std::int64_t now);

// Switches the ping on once for installations set up before the question
// existed (onboarded, or with an account, and no stored choice).
void keep_earlier_default(db::Connection& conn);

// The gate, on every outbox tick: the first try 10 to 29 seconds after the
// first tick, then at most one an hour. A due report is sent as its own task
// on `executor` and recorded only when the endpoint accepted it.
void count_usage(AppState& state, const asio::any_io_executor& executor, std::int64_t now);

}  // namespace stats
