/*
 * Turns the sync engine's reports into page events and desktop notifications. progress forwards
 * each report at once, and new_mail shows one notification unless a setting turns them off.
 * changed rate-limits "mail-changed" through a Throttle that it and a detached timer coroutine
 * share under a mutex: a change inside the interval is held, and the coroutine sends it once the
 * interval ends.
 */
#include "sync/notifier.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "db/settings.hpp"
#include "model/json_write.hpp"

inline namespace quillmere {
namespace sync {
namespace {

// Only &, < and > are replaced, so quotes pass through: "a<b" becomes "a&lt;b".
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

void report(Notifier& notifier, std::int64_t account, std::string_view phase, std::uint32_t done,
            std::uint32_t total, std::string message) {
  notifier.progress(Progress{account, std::string(phase), done, total, std::move(message)});
}

Notification notification_for(const std::vector<MailItem>& items) {
  // The sender title is not escaped; only the body is.
  if (items.size() == 1) return {items[0].first, escape_markup(items[0].second)};
  std::string senders;
  // For five items the result is "5 new messages" with body "A, B, C".
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
    if (i > 0) senders += ", ";
    senders += items[i].first;
  }
  return {std::to_string(items.size()) + " new messages", escape_markup(senders)};
}

// Held by shared_ptr so the detached coroutine can still use it after the notifier is gone. last
// is the time of the latest send, sent_once lets the first change through at once, pending marks a
// held change and armed marks a scheduled timer.
struct UiNotifier::Throttle {
  std::mutex mutex;
  std::chrono::steady_clock::duration interval;
  std::chrono::steady_clock::time_point last{};
  bool sent_once = false;
  bool pending = false;
  bool armed = false;
  std::int64_t account = 0;
};

UiNotifier::UiNotifier(db::Handle db, std::shared_ptr<desktop::Events> events,
                       std::shared_ptr<desktop::Notifications> notifications, asio::any_io_executor executor,
                       std::chrono::steady_clock::duration interval)
    : db_(std::move(db)),
      events_(std::move(events)),
      notifications_(std::move(notifications)),
      executor_(std::move(executor)),
      throttle_(std::make_shared<Throttle>()) {
  throttle_->interval = interval;
}

UiNotifier::~UiNotifier() = default;

void UiNotifier::progress(const Progress& progress) {
  if (events_) events_->emit("sync-progress", model::to_json(progress));
}

void UiNotifier::new_mail(std::int64_t account, const std::vector<MailItem>& items) {
  if (!notifications_ || items.empty()) return;
  try {
    db::Guard db = db::lock(*db_);
    // Any other value, empty included, lets the notification through.
    if (db::get_setting(*db, "notifications") == "off") return;
  } catch (const Error&) {
    // An unreadable setting lets the notification through.
  }
  Notification n = notification_for(items);
  notifications_->notify(n.title, n.body);
}

void UiNotifier::changed(std::int64_t account) {
  if (!events_) return;
  auto now = std::chrono::steady_clock::now();
  std::shared_ptr<Throttle> t = throttle_;
  std::unique_lock lock(t->mutex);
  // Overwritten on each call, so a held send names the latest account only.
  t->account = account;
  // With a 1 s interval and a send at 0 s, a change at 0.4 s is held and a timer is set for 1.0 s.
  if (!t->armed && (!t->sent_once || now - t->last >= t->interval)) {
    t->last = now;
    t->sent_once = true;
    // Unlocked before emitting so the emit runs without the mutex held.
    lock.unlock();
    events_->emit("mail-changed", std::to_string(account));
    return;
  }
  t->pending = true;
  // One timer at a time: it sends whatever is pending when it fires.
  if (t->armed) return;
  t->armed = true;
  auto due = t->last + t->interval;
  lock.unlock();
  // The held change goes out when the interval has passed, even when this
  // notifier is gone by then.
  auto send_later = [](std::shared_ptr<Throttle> t, std::shared_ptr<desktop::Events> events,
                       std::chrono::steady_clock::time_point due) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, due);
    asio::error_code ignored;
    // A failed or cancelled wait still goes on to the send.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    std::int64_t id = 0;
    {
      std::lock_guard lock(t->mutex);
      t->armed = false;
      if (!t->pending) co_return;
      t->pending = false;
      t->last = std::chrono::steady_clock::now();
      id = t->account;
    }
    events->emit("mail-changed", std::to_string(id));
  };
  // The coroutine gets its own shared_ptr copies of throttle and events, not this.
  asio::co_spawn(executor_, send_later(t, events_, due), asio::detached);
}

}  // namespace sync
}  // namespace quillmere
