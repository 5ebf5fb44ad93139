#pragma once

// The outbox worker: delivers queued messages once their send time has come,
// one after another, and retries failed ones after a growing pause. The copy
// of a sent message for the Sent folder is a queued server operation of its
// own ("sent-copy"), carried out by the account's sync task.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "app/credentials.hpp"
#include "db/outbox_drafts.hpp"
#include "desktop/events.hpp"
#include "platform/runtime.hpp"
#include "smtp/client.hpp"

namespace smtp {

struct OutboxContext {
  AppState* state = nullptr;
  desktop::Events* events = nullptr;
  // Woken by whoever queues a message, so that a due one leaves at once.
  platform::WakeSignal* waker = nullptr;
  // Unix seconds; the system clock when empty.
  std::function<std::int64_t()> now;
  ClientOptions smtp;
  // The account's settings and credential; account_secret when empty.
  std::function<asio::awaitable<AccountSecret>(std::int64_t account)> secret;
  // Wakes the account's sync task after a send, so Sent is refreshed soon.
  std::function<void(std::int64_t account)> wake_account;
  // The tick's other duties, run first in order (opened attachments, usage
  // and update gates).
  std::vector<std::function<void()>> duties;
  // Called after the server accepted a row and before that is written down.
  std::function<void(std::int64_t outbox_id)> accepted;
};

// The "send-failed" and "sent-copy-failed" payload: {"id","subject","error"}.
std::string send_failed_json(std::int64_t id, const std::string& subject, const std::string& error);

// Seconds until the next try after a failure, given the failures before it.
std::int64_t retry_delay(std::int64_t attempts_before);

class Outbox {
 public:
  explicit Outbox(OutboxContext context);

  // Recovers, then ticks once a second or on a wake, forever. Ticks never
  // overlap.
  asio::awaitable<void> run();
  // Rows an earlier run left in flight become interrupted (never re-sent).
  void recover();
  // One tick: the other duties, snoozed mail, then every due row in order.
  asio::awaitable<void> tick();

 private:
  std::int64_t now() const;
  asio::awaitable<void> deliver(const db::Queued& row);
  asio::awaitable<std::string> send_row(const db::Queued& row, std::optional<AccountSettings>& settings);
  void finish_pending();

  OutboxContext context_;
  // Rows the server accepted whose acceptance could not be written (with
  // whether a copy goes to Sent): never sent again, written at every tick
  // until it succeeds.
  std::map<std::int64_t, bool> accept_pending_;
  // Failed attempts whose row could not be put back to wait (or held as
  // possibly delivered): the row is still marked as being sent; it is
  // written at the next tick.
  struct Failure {
    std::string error;
    std::int64_t retry_at = 0;
    std::optional<db::SendState> hold;  // held with its note instead of waiting again
  };
  std::map<std::int64_t, Failure> failure_pending_;
};

}  // namespace smtp
