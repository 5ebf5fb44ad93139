#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/events.hpp"
#include "platform/https_client.hpp"
#include "updates/feed.hpp"

struct AppState;

// The update check: the feed is fetched a few times a day and on request,
// and the offer it makes is kept and announced to the page.
namespace updates {

inline constexpr std::string_view default_feed_url = "https://updates.quillmere.org/latest.json";
// The base64 of the release key's minisign public-key file. Every package
// must carry a signature made with its secret key.
inline constexpr std::string_view release_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjRERjUxQjFEMjhENEYzRgpSV1EvVDQzU3NWSGZaR1daSWZVUFpiSmE2cDZ2"
    "Q2FnSFNObEswYnZ5WWFKQ1k2OGhmcjBHblNFNAo=";
// This build's entry under the feed's "platforms".
inline constexpr std::string_view platform_name = "linux-x86_64";
// The feed is small; a larger answer is refused while it arrives.
inline constexpr std::size_t max_feed = 65536;

// Where the feed is, which key signs packages and how requests are made. The
// defaults are the release's own; only tests point them elsewhere (a
// loopback server, a test key, a test certificate authority).
struct Endpoints {
  std::string feed_url{default_feed_url};
  std::string public_key{release_public_key};
  std::string platform{platform_name};
  // A package larger than this is refused while it downloads.
  std::size_t max_package = std::size_t{1} << 30;
  // Only `ca_file` is taken from here; time-outs, limits, redirects and the
  // user agent are fixed per request.
  platform::HttpsConfig http{};
};

// The desktop's single-instance name. The shell implements it; a restart
// gives the name up first, or the new copy would find the name taken, hand
// itself over to this dying process and exit.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  virtual void release() = 0;
};

// The update state shared by the gate, the commands and the installer.
struct Updates {
  Endpoints endpoints;
  // Where "update-available" goes; none sends nothing.
  std::shared_ptr<desktop::Events> events;
  std::shared_ptr<SingleInstance> instance;

  // The offer of the last completed check.
  std::optional<Available> pending() const;
  void set_pending(std::optional<Available> offer);

  // Set while an installation runs.
  std::atomic<bool> installing{false};
  // When the background check may run next (Unix seconds, 0 = not yet set);
  // only the outbox tick touches it.
  std::int64_t next_try = 0;

 private:
  mutable std::mutex mutex_;
  std::optional<Available> pending_;
};

// GETs the feed: 15 seconds in all, user agent "Quillmere", no redirects, at
// most 65,536 bytes. Fails with the client's text, "The update check
// answered {status}." or "The update check returned too much.".
std::string fetch_feed(const Endpoints& endpoints);

// Fetches the feed and reads the offer it makes to this copy.
asio::awaitable<std::optional<Available>> check(std::string current, Endpoints endpoints);

// The check: on success the offer (or none) replaces the pending one and
// "update-available" is sent with it; on failure nothing changes.
asio::awaitable<std::optional<Available>> find_update(std::shared_ptr<Updates> updates);

// The commands.
std::optional<Available> update_status(const AppState& state);
asio::awaitable<std::optional<Available>> check_update(AppState& state);

// The background gate, on every outbox tick: the first check 45 seconds
// after the first tick, then every 6 hours; while `update_check` is "off"
// the setting is read again every hour. A check runs as its own task on
// `executor`; its outcome is dropped.
void look_for_update(AppState& state, const asio::any_io_executor& executor, std::int64_t now);

}  // namespace updates
