#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The core's outlet to the user: events to the page and desktop
// notifications. The window's shell provides the real ones (the web view's
// event push, the desktop's notification server); tests record what they
// were sent. Both may be called from any thread and never throw.
namespace desktop {

// Events to the page. Emitting never fails the work that emits.
class Events {
 public:
  virtual ~Events() = default;
  // `payload_json` is the event's complete JSON value ("null" included).
  virtual void emit(std::string_view name, std::string payload_json) noexcept = 0;
  // "mail-changed" with the account id, or 0 when no one account is meant.
  void mail_changed(std::int64_t account_id) noexcept { emit("mail-changed", std::to_string(account_id)); }
};

// Desktop notifications.
class Notifications {
 public:
  virtual ~Notifications() = default;
  // Shows one notification. The body has &, < and > escaped, as notification
  // servers that offer body markup read it as markup.
  virtual void notify(const std::string& title, const std::string& body) noexcept = 0;
};

}  // namespace desktop
