#pragma once

// One UID FETCH run to its completion, and the flags the program keeps.

#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "imap/response.hpp"
#include "imap/session.hpp"

namespace imap {

// (unread, flagged): unread unless \Seen is set, flagged when \Flagged is
// (compared ignoring case, as IMAP flags are). No FLAGS item: (true, false).
std::pair<bool, bool> flags_of(const Fetch& message);

struct Fetched {
  std::vector<Fetch> messages;  // answers for the asked UIDs, in arrival order
  Completion completion;        // a NO or BAD is reported here, not thrown
};

// "UID FETCH set query". A connection that ends before the completion, or an
// answer that cannot be read, is an error; the answers read so far are
// dropped with it.
asio::awaitable<Fetched> fetch(Session& session, std::string_view set, std::string_view query);

}  // namespace imap
