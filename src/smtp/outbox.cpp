#include "smtp/outbox.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "db/accounts_folders.hpp"
#include "db/contacts.hpp"
#include "db/messages.hpp"
#include "error/error.hpp"
#include "platform/connection_errors.hpp"
#include "smtp/address.hpp"

namespace smtp {
namespace {

// What the user is asked to do with a message that may have been delivered:
// a server usually has a message whose whole text it received.
constexpr std::string_view kCheckFirst =
    " Check with its recipients that it arrived before sending it again; it is not sent again on its own.";

const std::string kInterrupted =
    "The message may already have been delivered: Quillmere stopped while it was being sent." +
    std::string(kCheckFirst);

// A sentence that follows a colon inside another: a sentence that begins
// with "The" or "Could" (the ones that name the server) goes on in lower
// case; others begin with a name.
std::string continued(std::string sentence) {
  if (sentence.starts_with("The ") || sentence.starts_with("Could ")) sentence[0] = static_cast<char>(sentence[0] - 'A' + 'a');
  return sentence;
}

// After the whole message went out, the server's reply was lost.
std::string unconfirmed_note(std::string failure) {
  // The reason stands in parentheses inside a sentence: its own stop goes.
  while (!failure.empty() && (failure.back() == '.' || failure.back() == ' ')) failure.pop_back();
  return "The message may already have been delivered: the connection to the outgoing server was lost after the "
         "whole message was sent, before the server confirmed it (" +
         continued(failure) + ")." + std::string(kCheckFirst);
}

// The client refused before MAIL: the reason is the client's own sentence.
std::string refused_note(std::string reason) {
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return "The message was not sent: " + reason + " It is not sent again on its own.";
}

std::string_view text_of(const std::vector<unsigned char>& raw) {
  return {reinterpret_cast<const char*>(raw.data()), raw.size()};
}

void store_hold(db::Connection& conn, std::int64_t id, db::SendState hold, const std::string& note) {
  if (hold == db::SendState::refused) db::hold_refused_send(conn, id, note);
  else db::hold_unconfirmed_send(conn, id, note);
}

// A stored envelope address an SMTP server takes.
std::string usable_address(const std::string& address) {
  try {
    return envelope_address(address);
  } catch (const Error&) {
    throw Unsendable(refused_address(address));
  }
}

// What a sentence begins with when the outgoing server refused a step; the
// client's sentence after it names the server and keeps its words apart.
const std::string kNotAccepted = "The outgoing server did not accept the message: ";

std::string message_of(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
  return e.what();
}

}  // namespace

std::string send_failed_json(std::int64_t id, const std::string& subject, const std::string& error) {
  nlohmann::ordered_json payload;
  payload["id"] = id;
  payload["subject"] = subject;
  payload["error"] = error;
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t retry_delay(std::int64_t attempts_before) { return std::min<std::int64_t>(attempts_before + 1, 30) * 60; }

Outbox::Outbox(OutboxContext context) : context_(std::move(context)) {}

std::int64_t Outbox::now() const { return context_.now ? context_.now() : ::now(); }

void Outbox::recover() {
  try {
    auto guard = db::lock(*context_.state);
    db::interrupt_unfinished_sends(*guard, kInterrupted);
  } catch (const std::exception&) {
    // Rows left in flight are never due either way.
  }
}

asio::awaitable<void> Outbox::run() {
  recover();
  while (true) {
    auto waiting = platform::sleep_or_wake(std::chrono::seconds(1), *context_.waker);
    co_await std::move(waiting);
    auto ticking = tick();
    co_await std::move(ticking);
  }
}

void Outbox::finish_pending() {
  for (auto it = accept_pending_.begin(); it != accept_pending_.end();) {
    try {
      auto guard = db::lock(*context_.state);
      db::accept_send(*guard, it->first, it->second);
      it = accept_pending_.erase(it);
    } catch (const std::exception&) {
      ++it;
    }
  }
  for (auto it = failure_pending_.begin(); it != failure_pending_.end();) {
    try {
      auto guard = db::lock(*context_.state);
      if (it->second.hold) {
        store_hold(*guard, it->first, *it->second.hold, it->second.error);
      } else {
        db::record_send_failure(*guard, it->first, it->second.error, it->second.retry_at);
      }
      it = failure_pending_.erase(it);
    } catch (const std::exception&) {
      ++it;
    }
  }
}

asio::awaitable<void> Outbox::tick() {
  for (const auto& duty : context_.duties) duty();
  finish_pending();
  std::vector<std::int64_t> woken;
  try {
    auto guard = db::lock(*context_.state);
    woken = db::wake_snoozed(*guard, now());
  } catch (const std::exception&) {
  }
  if (context_.events)
    for (auto account : woken) context_.events->emit("mail-changed", std::to_string(account));

  std::vector<db::Queued> due;
  try {
    auto guard = db::lock(*context_.state);
    due = db::due_outgoing(*guard, now());
  } catch (const std::exception&) {
    co_return;
  }
  for (const auto& row : due) {
    if (accept_pending_.count(row.id)) continue;
    auto delivering = deliver(row);
    co_await std::move(delivering);
  }
}

asio::awaitable<std::string> Outbox::send_row(const db::Queued& row, std::optional<AccountSettings>& settings) {
  AccountSecret account;
  if (context_.secret) {
    auto reading = context_.secret(row.account_id);
    account = co_await std::move(reading);
  } else {
    auto reading = account_secret(*context_.state, row.account_id);
    account = co_await std::move(reading);
  }
  settings = account.settings;
  // None of these can change by trying again: the message is held for the
  // user instead of being retried for ever.
  if (!account.settings.smtp) throw Unsendable(kNoOutgoingServer);
  std::vector<std::string> recipients;
  for (const auto& address : row.recipients) recipients.push_back(usable_address(address));
  std::string mail_from = usable_address(row.mail_from);
  if (recipients.empty()) throw Unsendable("The message has no recipient.");
  Client client = transport(*account.settings.smtp, account.secret, context_.smtp);
  std::string_view raw = text_of(row.raw);
  try {
    auto sending = client.send(mail_from, recipients, raw);
    co_return co_await std::move(sending);
  } catch (const OutcomeUnknown&) {
    throw;
  } catch (const Unsendable&) {
    throw;
  } catch (const Refusal& e) {
    // "... did not accept the message: the outgoing mail server ... refused
    // the recipient .... The server said: ..."
    throw Error(kNotAccepted + continued(e.message()));
  } catch (const SignInRefused& e) {
    throw Error(kNotAccepted + continued(e.message()));
  } catch (const std::exception& e) {
    // The server refused nothing: the connection or its answers failed.
    throw Error("The message could not be sent: " + continued(message_of(e)));
  }
}

asio::awaitable<void> Outbox::deliver(const db::Queued& row) {
  // Marked under the lock before anything goes out: a row cancelled since the
  // tick read it is not sent, and a row being sent cannot be cancelled.
  try {
    auto guard = db::lock(*context_.state);
    if (!db::mark_sending(*guard, row.id)) co_return;
  } catch (const std::exception&) {
    co_return;
  }

  std::optional<AccountSettings> settings;
  std::optional<std::string> failure;
  std::optional<db::SendState> hold;
  try {
    auto sending = send_row(row, settings);
    co_await std::move(sending);
  } catch (const OutcomeUnknown& e) {
    failure = unconfirmed_note(e.message());
    hold = db::SendState::unsure;
  } catch (const Unsendable& e) {
    failure = refused_note(e.message());
    hold = db::SendState::refused;
  } catch (const std::exception& e) {
    failure = message_of(e);
  }
  if (hold) {
    // Held for the user, who is told once and may take it back as a draft:
    // an unconfirmed message is never sent again on its own, so it cannot
    // arrive twice; a refused one would be refused again.
    std::fprintf(stderr, "Could not send a message (attempt %lld): %s\n", static_cast<long long>(row.attempts + 1),
                 failure->c_str());
    try {
      auto guard = db::lock(*context_.state);
      store_hold(*guard, row.id, *hold, *failure);
    } catch (const std::exception&) {
      failure_pending_[row.id] = Failure{*failure, 0, hold};
    }
    if (context_.events) context_.events->emit("send-held", send_failed_json(row.id, row.subject, *failure));
    co_return;
  }
  if (failure) {
    std::fprintf(stderr, "Could not send a message (attempt %lld): %s\n", static_cast<long long>(row.attempts + 1),
                 failure->c_str());
    const std::int64_t retry_at = now() + retry_delay(row.attempts);
    try {
      auto guard = db::lock(*context_.state);
      db::record_send_failure(*guard, row.id, *failure, retry_at);
    } catch (const std::exception&) {
      failure_pending_[row.id] = Failure{*failure, retry_at, std::nullopt};
    }
    if (context_.events) context_.events->emit("send-failed", send_failed_json(row.id, row.subject, *failure));
    co_return;
  }

  if (context_.accepted) context_.accepted(row.id);
  // The acceptance is written at once, before anything slow: from here on
  // the message is sent, whatever stops the program.
  bool copy_to_sent = false;
  try {
    auto guard = db::lock(*context_.state);
    copy_to_sent = settings->imap && !settings->is_gmail() && db::folder_by_role(*guard, row.account_id, "sent");
    db::accept_send(*guard, row.id, copy_to_sent);
  } catch (const std::exception&) {
    accept_pending_[row.id] = copy_to_sent;
  }
  try {
    auto guard = db::lock(*context_.state);
    for (const auto& address : row.recipients) db::remember_contact(*guard, "", address, 5, now());
  } catch (const std::exception&) {
  }
  if (context_.events) context_.events->emit("outbox-changed", std::to_string(row.id));
  // The account's sync task saves the copy in Sent (a queued "sent-copy")
  // and then brings the Sent folder up to date.
  if (context_.wake_account) context_.wake_account(row.account_id);
}

}  // namespace smtp
