#include "sync/task.hpp"

#include <charconv>
#include <climits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "db/accounts_folders.hpp"
#include "db/settings.hpp"
#include "platform/runtime.hpp"
#include "sync/bodies.hpp"
#include "sync/headers.hpp"
#include "sync/replay.hpp"
#include "sync/session_pool.hpp"

inline namespace quillmere {
namespace sync {
namespace {

// What an account's server was seen to do while idle; kept by the task
// across its sessions.
struct IdleHabit {
  // News arrived while idle: the server pushes.
  bool pushes = false;
  // The server answered DONE with news it had not pushed while idle.
  bool silent = false;
};

// The run's session, its capabilities, and whether it has been idle yet.
struct Connection {
  imap::Session session;
  bool idle = false;
  bool idled = false;
  // What INBOX showed when a wait last gave way to a round at once: shown
  // again, the round did not bring it in line, and the wait goes on.
  std::optional<FolderState> skipped_at = std::nullopt;
};

// INBOX as the server tells it now: SELECT when another folder is selected;
// for INBOX itself (STATUS kept it selected through the round) NOOP, which
// brings the session's view up to date (RFC 3501 6.1.2), then STATUS. Some
// servers leave UIDNEXT out of SELECT: STATUS tells it then, with the count.
asio::awaitable<std::optional<FolderState>> inbox_now(imap::Session& session) {
  if (session.selected() && is_inbox(*session.selected())) {
    const imap::Command noop("NOOP");
    imap::expect_ok(co_await session.run(noop, nullptr));
  } else {
    const imap::Mailbox box = co_await session.select("INBOX");
    if (box.uid_next && box.exists_known) co_return FolderState{0, *box.uid_next, box.exists, std::nullopt};
  }
  imap::StatusResult now = co_await session.status(*session.selected(), "MESSAGES UIDNEXT");
  if (!now.completion.ok() || !now.status || !now.status->messages || !now.status->uid_next) co_return std::nullopt;
  co_return FolderState{0, *now.status->uid_next, *now.status->messages, std::nullopt};
}

asio::awaitable<void> wait_for_news(Run& run, Connection& c, IdleHabit& habit, platform::WakeSignal& signal,
                                    const Timing& timing) {
  if (!c.idle) {
    co_await platform::sleep_or_wake(timing.poll_pause, signal);
    co_return;
  }
  std::optional<FolderState> now = co_await inbox_now(c.session);
  // Mail that came after the round compared INBOX is already counted here,
  // and IDLE announces only what comes later: a new round takes it at once.
  for (const auto& [path, stored] : run.seen) {
    if (!is_inbox(path) || !now || c.skipped_at == now) continue;
    if (now->uid_next != stored.uid_next || now->exists != stored.exists) {
      c.skipped_at = now;
      co_return;
    }
  }
  std::uint32_t before = c.session.mailbox().exists;
  // Until the server was seen to push, the first IDLE of a session is as
  // short as the poll pause: a server that never pushes shows it then.
  bool first = !c.idled;
  c.idled = true;
  auto limit = habit.silent || (first && !habit.pushes) ? timing.poll_pause : timing.idle_limit;
  imap::Client::WaitEnd end = co_await c.session.idle(&signal, limit);
  if (end == imap::Client::WaitEnd::news) {
    habit.pushes = true;
    habit.silent = false;
  } else if (c.session.mailbox().exists != before) {
    habit.silent = true;
  }
}

asio::awaitable<void> sync_rounds(std::shared_ptr<AppState> state, std::int64_t account,
                                  std::shared_ptr<platform::WakeSignal> signal, Connection& c, Run& run,
                                  UiNotifier& notifier, IdleHabit& habit);

asio::awaitable<void> sync_loop(std::shared_ptr<AppState> state, std::int64_t account,
                                std::shared_ptr<platform::WakeSignal> signal, std::function<bool()> owned,
                                IdleHabit& habit) {
  Engine& engine = *state->engine;
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  UiNotifier notifier(state->db, engine.events, engine.notifications, executor, engine.timing.changed_interval);
  imap::Session opened = co_await connect_account(*state, account);
  Connection c{std::move(opened)};
  Run run{*state, account, notifier, owned};
  run.committed = engine.committed;
  run.parsing = engine.parsing;

  try {
    co_await sync_rounds(state, account, signal, c, run, notifier, habit);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    // The connection worked: what broke it, or the round, is told like a
    // connection that failed. When the client ended it (an upload that
    // stalled, say), or the server refused or said goodbye before it ended
    // it, that is what broke it, not the "connection lost" or the reset the
    // step after met.
    const auto& ended_by = c.session.ended_by();
    throw Error(round_failure(c.session.server(),
                              connection_gone(e.message()) && ended_by ? *ended_by : e.message()));
  }
}

asio::awaitable<void> sync_rounds(std::shared_ptr<AppState> state, std::int64_t account,
                                  std::shared_ptr<platform::WakeSignal> signal, Connection& c, Run& run,
                                  UiNotifier& notifier, IdleHabit& habit) {
  Engine& engine = *state->engine;
  imap::CapabilityList caps = co_await start_session(c.session);
  c.idle = caps.has("IDLE");

  while (true) {
    run.check();
    run.start_round();
    // A dropped move or removal left these folders out of step with the store.
    std::vector<std::string> out_of_step = co_await run_ops(*state, account, c.session, run.owned);
    for (const std::string& folder : out_of_step) run.seen.erase(folder);
    if (!out_of_step.empty()) notifier.changed(account);
    {
      // Read before the headers: bodies are fetched right after each
      // folder's headers too, by the same cut-off as the body step.
      db::Guard db = run.lock();
      run.body_cutoff = body_cutoff(db::get_setting(*db, "body_days"), unix_now());
    }
    co_await sync_headers(run, c.session);
    // Steps whose work this run knows to be done are skipped: each would
    // read the whole mailbox only to find nothing.
    std::uint32_t info_backlog = 0;
    if (!run.checks_complete) {
      info_backlog = co_await sync_header_info(run, c.session, 4000);
      run.checks_complete = info_backlog == 0;
      run.stored_since_learning = true;
    }
    {
      db::Guard db = run.lock();
      bool learnt = false;
      if (run.stored_since_learning) {
        learnt = db::learn_auth_server(*db, account);
        run.stored_since_learning = false;
      }
      if (learnt || info_backlog) notifier.changed(account);
    }
    std::uint32_t body_backlog = 0;
    if (!run.bodies_complete) {
      body_backlog = co_await sync_bodies(run, c.session, run.body_cutoff, run.bodies_left);
      // Complete only when nothing is missing at all, not just since the cut-off.
      if (run.body_cutoff <= 0 && body_backlog == 0) run.bodies_complete = true;
    }
    // Refusals count only now that the round shows whether the server
    // served other messages; one that was only busy ends the draining.
    const bool busy = run.settle_refusals(unix_now());
    // A backlog kept only by folders the server would not let be read waits
    // for news like a round without one, instead of asking again at once.
    run.draining = !busy && (info_backlog || body_backlog) && (run.unreadable.empty() || run.filled > 0);
    // The round went on without them; the user is told which.
    std::string unreadable = run.unreadable_text();
    if (std::string given_up = run.given_up_text(); !given_up.empty())
      unreadable += (unreadable.empty() ? "" : " ") + given_up;
    if (!unreadable.empty()) report(notifier, account, "error", 0, 0, unreadable);
    if (run.draining) continue;
    if (unreadable.empty()) report(notifier, account, "idle", 0, 0, "");
    co_await wait_for_news(run, c, habit, *signal, engine.timing);
  }
}

asio::awaitable<void> account_task(std::shared_ptr<AppState> state, std::int64_t account,
                                   std::shared_ptr<platform::WakeSignal> signal) {
  std::shared_ptr<Wakers> wakers = state->wakers;
  platform::WakeSignal* mine = signal.get();
  // The task owns the id while its signal is the one kept for the id: a
  // removed account's signal is taken out, a newer task's replaces it.
  std::function<bool()> owned = [wakers, account, mine]() {
    std::lock_guard lock(wakers->mutex);
    auto it = wakers->signals.find(account);
    return it != wakers->signals.end() && it->second.get() == mine;
  };
  IdleHabit habit;
  while (owned()) {
    {
      bool exists = false;
      try {
        db::Guard db = db::lock(*state);
        exists = db::account_exists(*db, account);
      } catch (const Error&) {
      }
      if (!exists) co_return;
    }
    std::optional<std::string> failure;
    try {
      co_await sync_loop(state, account, signal, owned, habit);
    } catch (const Cancelled&) {
      co_return;
    } catch (const Error& e) {
      failure = e.message();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure && owned()) {
      asio::any_io_executor executor = co_await asio::this_coro::executor;
      UiNotifier notifier(state->db, state->engine->events, state->engine->notifications, executor);
      report(notifier, account, "error", 0, 0, *failure);
    }
    co_await platform::sleep_or_wake(state->engine->timing.failure_pause, *signal);
  }
}

}  // namespace

asio::awaitable<imap::CapabilityList> start_session(imap::Session& session) {
  // Capabilities do not change within a signed-in session (RFC 3501 6.1.1).
  imap::CapabilityList caps = co_await session.capability();
  imap::expect_ok(caps.completion);
  if (caps.has("CONDSTORE") && caps.has("ENABLE")) {
    // With CONDSTORE on, SELECT tells HIGHESTMODSEQ, so a round can see that
    // no flag changed without fetching them all (RFC 7162 3.1).
    const imap::Command enable("ENABLE CONDSTORE");
    co_await session.run(enable, nullptr);
  }
  co_return caps;
}

void spawn_account(const std::shared_ptr<AppState>& state, std::int64_t account) {
  auto signal = std::make_shared<platform::WakeSignal>();
  std::shared_ptr<platform::WakeSignal> older;
  {
    std::lock_guard lock(state->wakers->mutex);
    auto& slot = state->wakers->signals[account];
    older = std::move(slot);
    slot = signal;
  }
  // The older task no longer owns the id; woken, it notices at once.
  if (older) older->wake();
  asio::co_spawn(asio::make_strand(state->engine->executor), account_task(state, account, signal), asio::detached);
}

std::int64_t body_cutoff(const std::optional<std::string>& body_days, std::int64_t now) {
  if (!body_days || body_days->empty()) return 0;
  std::string_view text = *body_days;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char ch : text)
    if (ch < '0' || ch > '9') return 0;
  std::int64_t days = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  if (negative || days == 0) return 0;
  std::int64_t span = 0, cutoff = 0;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &span) || __builtin_sub_overflow(now, span, &cutoff))
    return INT64_MIN;
  return cutoff;
}

}  // namespace sync
}  // namespace quillmere
