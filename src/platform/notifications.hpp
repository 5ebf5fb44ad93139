#pragma once

#include <string>

#include "desktop/events.hpp"

namespace platform {

// Desktop notifications through libnotify. libnotify talks to the
// notification server with blocking D-Bus calls (a hung server holds each
// call for the bus's 25-second time-out) and keeps process-wide state, so
// every notification of the process is shown by one thread of its own, with
// its own GLib main context: `notify` only queues and returns at once, on any
// thread, and never touches GTK or the default main context. The thread
// lives until the process ends.
class DesktopNotifications : public desktop::Notifications {
 public:
  // Queues one notification; a failure to show it is dropped. While the
  // server is stuck, at most a few notifications wait and later ones are
  // dropped.
  void notify(const std::string& title, const std::string& body) noexcept override;
};

}  // namespace platform
