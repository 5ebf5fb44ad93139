/*
 * Fetches the update feed over HTTPS, reads the offer it makes to the running version, and keeps
 * that offer in Updates under its mutex. find_update runs check, stores the result with
 * set_pending and then emits "update-available". An exception from the check leaves the pending
 * offer as it was. check_update serves the command, while look_for_update gates background checks
 * by next_try and the update_check setting.
 */
#include "updates/check.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/app_state.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"
#include "platform/connection_errors.hpp"
#include "platform/offload.hpp"
#include "stats/system.hpp"
#include "version.hpp"

namespace updates {

std::optional<Available> Updates::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void Updates::set_pending(std::optional<Available> offer) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(offer);
}

std::string fetch_feed(const Endpoints& endpoints) {
  platform::HttpsConfig config;
  config.ca_file = endpoints.http.ca_file;
  config.timeout = std::chrono::seconds(15);
  config.user_agent = platform::quillmere_user_agent;
  config.follow_redirects = false;
  config.max_body = max_feed;
  platform::HttpsResponse response;
  try {
    response = platform::HttpsClient(config).get(endpoints.feed_url);
  } catch (const platform::AnswerTooLarge&) {
    throw Error("The update check returned too much.");
  } catch (const platform::RequestFailed& e) {
    const platform::ServerAddress server{platform::ServerRole::updates, e.host, e.port};
    using Reason = platform::RequestFailed::Reason;
    // A time-out is reported with the configured 15-second limit; other failures pass on the
    // client's summary and whether the certificate was at fault.
    if (e.reason == Reason::timed_out) {
      throw platform::ConnectionFailed(
          platform::connection_failure(server, platform::ConnectFailure::timed_out, config.timeout));
    }
    throw platform::ConnectionFailed(
        platform::connection_failure(server, e.summary, e.reason == Reason::certificate));
  }
  if (!response.ok()) {
    std::string status = platform::status_line(response.status);
    // When status_line gives back only the digits, for example "599", the message reads "599
    // <unknown status code>".
    if (status == std::to_string(response.status)) status += " <unknown status code>";
    throw Error("The update check answered " + status + ".");
  }
  return std::move(response.body);
}

// Not a coroutine: g++ 12 mis-copies coroutine parameters captured by lambdas.
asio::awaitable<std::optional<Available>> check(std::string current, Endpoints endpoints) {
  // The lambda owns moved copies of current and endpoints, so nothing refers to the caller's
  // parameters while the offloaded fetch and read run.
  return platform::offload([current = std::move(current), endpoints = std::move(endpoints)] {
    std::string feed = fetch_feed(endpoints);
    return read(feed, current, stats::system().package_kind);
  });
}

asio::awaitable<std::optional<Available>> find_update(std::shared_ptr<Updates> updates) {
  std::string current = quillmere::version;
  auto checking = check(current, updates->endpoints);
  std::optional<Available> offer = co_await std::move(checking);
  updates->set_pending(offer);
  if (updates->events) updates->events->emit("update-available", to_json(offer));
  co_return offer;
}

std::optional<Available> update_status(const AppState& state) { return state.updates->pending(); }

asio::awaitable<std::optional<Available>> check_update(AppState& state) {
  std::shared_ptr<Updates> updates = state.updates;
  auto finding = find_update(updates);
  co_return co_await std::move(finding);
}

void look_for_update(AppState& state, const asio::any_io_executor& executor, std::int64_t now) {
  Updates& updates = *state.updates;
  // The first tick only schedules: at now = 1000, next_try becomes 1045, and every tick before
  // that returns.
  if (updates.next_try == 0) updates.next_try = now + 45;
  if (now < updates.next_try) return;
  std::optional<std::string> setting;
  try {
    db::Guard guard = db::lock(state);
    setting = db::get_setting(guard.conn(), "update_check");
  } catch (const std::exception&) {
    // A failed read counts as on.
  }
  // Only the exact value "off" disables the check; a missing setting or a failed read leaves
  // `setting` empty, so the check runs.
  if (setting == "off") {
    updates.next_try = now + 3600;
    return;
  }
  // next_try moves 21600 seconds ahead before the check starts, so a failed or slow check is not
  // retried on the next tick: 1045 becomes 22645.
  updates.next_try = now + 21600;
  // The lambda captures nothing and takes the shared_ptr as a parameter, so Updates stays alive
  // inside the detached coroutine's frame.
  auto task = [](std::shared_ptr<Updates> shared) -> asio::awaitable<void> {
    try {
      auto finding = find_update(shared);
      co_await std::move(finding);
    } catch (const std::exception&) {
      // A background check fails silently; the offer stays as it was.
    }
  };
  asio::co_spawn(executor, task(state.updates), asio::detached);
}

}  // namespace updates
