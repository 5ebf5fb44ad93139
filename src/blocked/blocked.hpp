#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/lock.hpp"

// Blocked senders: the list kept in the setting "blocked_senders" (lower-case
// addresses, or "@" and a domain for that domain and its sub-domains) and the
// test that new mail is checked against.
namespace blocked {

// The stored entries; a missing or unreadable value is the empty list. The
// caller holds the database lock.
std::vector<std::string> list(db::Connection& conn);
void save(db::Connection& conn, const std::vector<std::string>& entries);

// The entry that blocks this sender (its address, or "@" and its domain);
// none for an address without a domain.
std::optional<std::string> entry_for(std::string_view address, bool whole_domain);

bool is_blocked(const std::vector<std::string>& entries, std::string_view address);

// The messages in Inbox folders (of every account) that the entry covers.
std::vector<std::int64_t> inbox_messages(db::Connection& conn, std::string_view entry);

struct Blocked {
  std::vector<std::int64_t> op_ids;    // queued moves to Junk, for undo
  std::vector<std::int64_t> accounts;  // accounts whose mail was moved, ascending
  std::int64_t hold = 0;               // seconds the moves wait for undo (actions::user_hold_seconds)
};

// Blocks the sender of the message (or its whole domain) and moves the Inbox
// mail the entry covers to Junk, held for undo as the user's own moves are. Takes the database
// lock itself. A message whose move fails is left where it is.
Blocked block_sender(db::Shared& db, std::int64_t message_id, bool whole_domain);

}  // namespace blocked
