/*
 * Turns page commands into store reads and local message actions. The list and search bodies check
 * their input before taking the database lock and cap their results. Move, delete and sweep go
 * through act_on_each, which learns the affected accounts, runs each action with the user's undo
 * hold, then announces the change and schedules a wake-up for those accounts. The single-message
 * setters write under a short lock scope and announce the change only after that scope has closed.
 */
#include "commands/mail_commands.hpp"

#include <algorithm>
#include <functional>

#include "actions/actions.hpp"
#include "db/bodies.hpp"
#include "db/messages.hpp"
#include "db/search.hpp"
#include "db/settings.hpp"
#include "error/error.hpp"

namespace commands {
namespace {

// One message's action, given how long its move is held for undo.
using Act = std::function<std::optional<std::int64_t>(std::int64_t message, std::int64_t hold)>;

// Runs `act` on each message in order, collecting the queued operations'
// ids. The first failure ends the command: what was done stays done, and
// nothing is announced or woken.
std::vector<std::int64_t> act_on_each(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                      const std::vector<std::int64_t>& message_ids, const Act& act) {
  // The accounts are gathered before any action runs, so they are the accounts the messages were
  // in at the start; a message without a placement adds none.
  std::vector<std::int64_t> accounts = accounts_of(state, message_ids);
  // The guard is a temporary, so the lock is released before the actions run, and each action
  // takes the lock itself.
  const std::int64_t hold = actions::user_hold_seconds(*db::lock(state));
  std::vector<std::int64_t> ops;
  for (std::int64_t id : message_ids)
    if (std::optional<std::int64_t> op = act(id, hold)) ops.push_back(*op);
  for (std::int64_t account : accounts) events.mail_changed(account);
  // With a hold of 10 seconds, the accounts are woken after 11 seconds.
  if (!accounts.empty()) waker.wake_later(accounts, move_wake_seconds(hold));
  return ops;
}

}  // namespace

std::vector<MessageSummary> list_messages(AppState& state, std::int64_t folder_id, std::optional<bool> focused,
                                          std::uint32_t limit, std::uint32_t offset,
                                          const std::optional<std::string>& only) {
  // The store lists nothing for a filter it does not know: say so instead
  // of answering an empty folder.
  if (only && *only != "unread" && *only != "flagged") throw Error(unknown_filter);
  db::Guard guard = db::lock(state);
  // A limit of 1000 is lowered to 500; the offset passes unchanged.
  return db::list_filtered(*guard, folder_id, focused, only, std::min(limit, page_limit), offset, ::now());
}

std::vector<MessageSummary> list_pinned(AppState& state, std::int64_t folder_id, std::optional<bool> focused) {
  db::Guard guard = db::lock(state);
  return db::list_pinned(*guard, folder_id, focused);
}

std::vector<MessageSummary> search_messages(AppState& state, const std::string& query, const SearchFilters& filters) {
  // The search box sends one line of text; a control character (NUL
  // included, which would end the text early for the full-text index) is
  // refused before the store sees it.
  for (unsigned char c : query)
    if ((c < 0x20 && c != '\t') || c == 0x7f) throw Error("A search cannot hold control characters.");
  db::Guard guard = db::lock(state);
  return db::search(*guard, query, filters, ::now(), search_limit);
}

std::vector<MessageSummary> thread_messages(AppState& state, std::int64_t message_id) {
  db::Guard guard = db::lock(state);
  return db::thread_messages(*guard, message_id);
}

std::vector<std::int64_t> accounts_of(AppState& state, const std::vector<std::int64_t>& message_ids) {
  std::vector<std::int64_t> accounts;
  db::Guard guard = db::lock(state);
  for (std::int64_t id : message_ids)
    if (std::optional<db::Placement> p = db::placement(*guard, id)) accounts.push_back(p->account_id);
  // Sorted and deduplicated: messages placed in accounts 5, 3 and 5 give [3, 5].
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  return accounts;
}

std::vector<std::int64_t> move_messages(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                        const std::vector<std::int64_t>& message_ids,
                                        std::optional<std::int64_t> folder_id, const std::optional<std::string>& role) {
  // A folder id wins over a role. With a folder id, an empty list still goes through act_on_each,
  // which returns [] and announces nothing.
  if (folder_id) {
    return act_on_each(state, events, waker, message_ids,
                       [&](std::int64_t id, std::int64_t hold) {
                       return actions::move_to_folder(*state.db, id, *folder_id, ::now(), hold);
                     });
  }
  // This check applies only without a folder id: an empty list answers [] before a role is
  // required.
  if (message_ids.empty()) return {};
  if (!role) throw Error("No destination folder given.");
  return act_on_each(state, events, waker, message_ids,
                     [&](std::int64_t id, std::int64_t hold) {
                       return actions::move_to_role(*state.db, id, *role, ::now(), hold);
                     });
}

std::vector<std::int64_t> delete_messages(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                          const std::vector<std::int64_t>& message_ids) {
  return act_on_each(state, events, waker, message_ids,
                     [&](std::int64_t id, std::int64_t hold) {
                       return actions::delete_message(*state.db, id, ::now(), hold);
                     });
}

std::vector<std::int64_t> sweep(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                std::int64_t message_id) {
  std::vector<std::int64_t> ids;
  {
    // The guard's scope ends before delete_messages runs, because its helpers take the lock again.
    db::Guard guard = db::lock(state);
    ids = db::same_sender_in_folder(*guard, message_id);
  }
  return delete_messages(state, events, waker, ids);
}

std::uint32_t undo_moves(AppState& state, desktop::Events& events, const std::vector<std::int64_t>& op_ids) {
  std::uint32_t undone = 0;
  // Each op is undone on its own; one that cannot be undone only leaves the count lower.
  for (std::int64_t op : op_ids)
    if (actions::undo(*state.db, op)) ++undone;
  // The page is told even when nothing was undone.
  events.mail_changed(0);
  return undone;
}

void snooze(AppState& state, desktop::Events& events, std::int64_t message_id, std::optional<std::int64_t> until) {
  {
    db::Guard guard = db::lock(state);
    guard->cached("UPDATE messages SET snoozed_until = ?2 WHERE id = ?1").bind_all(message_id, until).run();
  }
  events.mail_changed(0);
}

void set_categories(AppState& state, desktop::Events& events, std::int64_t message_id,
                    const std::vector<std::string>& categories) {
  {
    db::Guard guard = db::lock(state);
    db::set_categories(*guard, message_id, categories);
  }
  events.mail_changed(0);
}

void set_favorite(AppState& state, desktop::Events& events, std::int64_t folder_id, bool favorite) {
  {
    db::Guard guard = db::lock(state);
    guard->cached("UPDATE folders SET favorite = ?2 WHERE id = ?1").bind_all(folder_id, favorite).run();
  }
  events.mail_changed(0);
}

void mark_folder_read(AppState& state, desktop::Events& events, desktop::Waker& waker, std::int64_t folder_id) {
  std::vector<std::int64_t> accounts;
  {
    db::Guard guard = db::lock(state);
    accounts = db::mark_folder_read(*guard, folder_id);
  }
  // The accounts the store marked are woken one by one after the lock is released, and the page is
  // then told once.
  for (std::int64_t account : accounts) waker.wake_account(account);
  events.mail_changed(0);
}

void set_sender_focus(AppState& state, desktop::Events& events, std::int64_t message_id, bool focused) {
  {
    db::Guard guard = db::lock(state);
    std::string sender = db::set_sender_focus(*guard, message_id, focused);
    std::optional<std::string> stored = db::get_setting(*guard, db::focus_overrides_key);
    // A missing or unreadable value starts an empty map.
    nlohmann::json overrides = nlohmann::json::object();
    if (stored) {
      // Parsing without exceptions turns bad text into a discarded value, which fails is_object.
      // Any stored value that is not an object of booleans, such as {"a":"x"}, is dropped whole
      // and the map starts empty.
      nlohmann::json parsed = nlohmann::json::parse(*stored, nullptr, false);
      bool booleans = parsed.is_object() && std::all_of(parsed.begin(), parsed.end(),
                                                        [](const nlohmann::json& v) { return v.is_boolean(); });
      if (booleans) overrides = std::move(parsed);
    }
    // The sender's key overwrites any earlier choice stored under the same key.
    overrides[db::focus_key(sender)] = focused;
    // Invalid UTF-8 in a key is replaced while dumping, so the sender's text does not make the
    // dump throw.
    db::set_setting(*guard, db::focus_overrides_key,
                    overrides.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  events.mail_changed(0);
}

}  // namespace commands
