#pragma once

// One UID FETCH run to its completion, and the flags the program keeps.

#include <cstdint>
#include <functional>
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

// "UID FETCH set query". A connection that ends before the completion is an
// error; the answers read so far are dropped with it. An answer that cannot
// be read is passed over and makes the completion a failure.
asio::awaitable<Fetched> fetch(Session& session, std::string_view set, std::string_view query);

// A message the server refused to deliver, and how it refused.
struct Refusal {
  std::uint32_t uid = 0;
  Completion completion;
  // Refused when asked alone, not only as one of several.
  bool alone = false;
};

// "UID FETCH uids query", every answer for an asked UID handed to `each`; an
// answer counts as the message's when it carries `section` with its data.
// Each UID the server left without such an answer, whether it refused the
// fetch (NO or BAD) or completed it OK without the data, is asked alone, so
// that one message the server cannot deliver costs only itself; not when
// the refusal says the server is busy for now (Completion::passing), which
// asking again at once would not change. Gives every UID left without its
// data, each with the completion that left it so (OK when the server just
// did not send it): a fetch that leaves a UID out does not tell that the
// message is gone (RFC 3501 6.4.8 lets a server do so for a message another
// session expunged, and some do for messages they cannot read); only a UID
// list read from the server does. An answer that cannot be read fails its
// fetch like a refusal, so a message whose answer stays unreadable alone is
// counted as refused. A connection end is an error.
asio::awaitable<std::vector<Refusal>> fetch_each(Session& session, const std::vector<std::uint32_t>& uids,
                                                 std::string_view query, std::string_view section,
                                                 const std::function<void(Fetch&&)>& each);

}  // namespace imap
