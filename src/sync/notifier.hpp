#pragma once

// The sync engine's outlet to the user: progress reports, changes of stored
// mail and new mail, turned into the page's events "sync-progress" and
// "mail-changed" and into desktop notifications.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "db/lock.hpp"
#include "desktop/events.hpp"
#include "model/records.hpp"

inline namespace quillmere {
namespace sync {

// One new message named in a notification: (sender text, subject text).
using MailItem = std::pair<std::string, std::string>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void progress(const Progress& progress) = 0;
  // Called with at least one item.
  virtual void new_mail(std::int64_t account, const std::vector<MailItem>& items) = 0;
  virtual void changed(std::int64_t account) = 0;
};

// A notifier that tells nobody (commands that fetch bodies).
class SilentNotifier final : public Notifier {
 public:
  void progress(const Progress&) override {}
  void new_mail(std::int64_t, const std::vector<MailItem>&) override {}
  void changed(std::int64_t) override {}
};

// Builds the Progress and hands it to the notifier.
void report(Notifier& notifier, std::int64_t account, std::string_view phase, std::uint32_t done,
            std::uint32_t total, std::string message);

struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

// One item: its sender as title, its subject as body. More: "N new messages"
// and the first three senders joined by ", ". The body is markup-escaped.
Notification notification_for(const std::vector<MailItem>& items);

// The notifier of a sync task's run. "mail-changed" goes out at most once per
// interval; a change held back is sent when the interval has passed, so the
// last one is never dropped.
class UiNotifier final : public Notifier {
 public:
  UiNotifier(db::Handle db, std::shared_ptr<desktop::Events> events,
             std::shared_ptr<desktop::Notifications> notifications, asio::any_io_executor executor,
             std::chrono::steady_clock::duration interval = std::chrono::seconds(1));
  ~UiNotifier() override;

  void progress(const Progress& progress) override;
  // Unless the setting "notifications" is exactly "off" (a failed read lets
  // it through), shows one notification.
  void new_mail(std::int64_t account, const std::vector<MailItem>& items) override;
  void changed(std::int64_t account) override;

 private:
  struct Throttle;
  db::Handle db_;
  std::shared_ptr<desktop::Events> events_;
  std::shared_ptr<desktop::Notifications> notifications_;
  asio::any_io_executor executor_;
  std::shared_ptr<Throttle> throttle_;
};

}  // namespace sync
}  // namespace quillmere
