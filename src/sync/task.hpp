#pragma once

// Each account's sync task: it signs in, runs rounds (replay of queued
// operations, folders and headers, the sender-check backfill, the trusted
// receiving server, bodies) back to back while a backlog remains, and between
// rounds waits for news with IDLE on INBOX or a timed pause. A failed run is
// reported, followed by a pause, and started again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "imap/session.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"

inline namespace quillmere {
namespace sync {

using namespace std::chrono_literals;

struct Timing {
  std::chrono::steady_clock::duration failure_pause = 30s;
  // Between rounds without IDLE, and the IDLE limit of a server seen not to
  // push news while idle.
  std::chrono::steady_clock::duration poll_pause = 120s;
  std::chrono::steady_clock::duration idle_limit = 1200s;
  // Shortest time between two "mail-changed" events of one account.
  std::chrono::steady_clock::duration changed_interval = 1s;
};

// What the sync tasks need beyond the store and the session pool.
struct Engine {
  // The runtime's executor; each task runs on a strand of its own.
  asio::any_io_executor executor;
  // The page and the desktop; none: nothing is shown.
  std::shared_ptr<desktop::Events> events;
  std::shared_ptr<desktop::Notifications> notifications;
  Timing timing;
  // A test seam, called after every committed write of a round.
  std::function<void()> committed;
  // A test seam, called on the parsing thread before each fetched body is
  // parsed.
  std::function<void()> parsing;
};

// The session's capabilities, read once at the start of a run; CONDSTORE is
// enabled when offered.
asio::awaitable<imap::CapabilityList> start_session(imap::Session& session);

// Starts the account's sync task, replacing (and so ending) an older one.
void spawn_account(const std::shared_ptr<AppState>& state, std::int64_t account);

// The cut-off of the body download from the setting "body_days": a signed
// decimal ("+" or "-" allowed, nothing else); above 0, `now` minus that many
// days; anything else, 0 (no cut-off).
std::int64_t body_cutoff(const std::optional<std::string>& body_days, std::int64_t now);

}  // namespace sync
}  // namespace quillmere
