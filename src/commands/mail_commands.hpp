#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "desktop/desktop.hpp"
#include "model/records.hpp"

// The commands that list and search messages and act on them. The local
// actions take the database lock themselves, so the bodies that call them
// hold it only around their own store calls.
namespace commands {

// The most a page of a folder holds, and the most a search answers.
inline constexpr std::uint32_t page_limit = 500;
inline constexpr std::uint32_t search_limit = 300;
// A user's moves wait for as long as their Undo is offered
// (actions::user_hold_seconds); their accounts are woken a second later.
inline constexpr std::int64_t move_wake_seconds(std::int64_t hold) { return hold + 1; }

inline constexpr const char* unknown_filter = "A list can be narrowed only to \"unread\" or \"flagged\" messages.";

// `only`: none, "unread" or "flagged"; any other text is refused with
// `unknown_filter`. The limit is lowered to `page_limit`.
std::vector<MessageSummary> list_messages(AppState& state, std::int64_t folder_id, std::optional<bool> focused,
                                          std::uint32_t limit, std::uint32_t offset,
                                          const std::optional<std::string>& only);
std::vector<MessageSummary> list_pinned(AppState& state, std::int64_t folder_id, std::optional<bool> focused);
std::vector<MessageSummary> search_messages(AppState& state, const std::string& query, const SearchFilters& filters);
std::vector<MessageSummary> thread_messages(AppState& state, std::int64_t message_id);

// The sorted account ids of the messages that have a placement.
std::vector<std::int64_t> accounts_of(AppState& state, const std::vector<std::int64_t>& message_ids);

// Each answers the queued "move" operations' ids, for undo.
std::vector<std::int64_t> move_messages(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                        const std::vector<std::int64_t>& message_ids,
                                        std::optional<std::int64_t> folder_id, const std::optional<std::string>& role);
std::vector<std::int64_t> delete_messages(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                          const std::vector<std::int64_t>& message_ids);
// Deletes every message of the folder from exactly the same sender.
std::vector<std::int64_t> sweep(AppState& state, desktop::Events& events, desktop::Waker& waker,
                                std::int64_t message_id);
// How many of the moves were taken back.
std::uint32_t undo_moves(AppState& state, desktop::Events& events, const std::vector<std::int64_t>& op_ids);

void snooze(AppState& state, desktop::Events& events, std::int64_t message_id, std::optional<std::int64_t> until);
void set_categories(AppState& state, desktop::Events& events, std::int64_t message_id,
                    const std::vector<std::string>& categories);
void set_favorite(AppState& state, desktop::Events& events, std::int64_t folder_id, bool favorite);
void mark_folder_read(AppState& state, desktop::Events& events, desktop::Waker& waker, std::int64_t folder_id);
// Moves the sender's mail to Focused or Other and remembers the choice for
// new mail in the setting "focus_overrides".
void set_sender_focus(AppState& state, desktop::Events& events, std::int64_t message_id, bool focused);

}  // namespace commands
