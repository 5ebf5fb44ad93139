#pragma once

// Message bodies (downloaded, parsed and stored, newest first) and the
// sender-check backfill (headers read again for messages whose sender check
// is still to be read).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "imap/session.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"

inline namespace quillmere {
namespace sync {

// Bodies per chunk, and headers per UID FETCH of the backfill.
inline constexpr std::size_t body_chunk = 20;
inline constexpr std::size_t info_chunk = 200;
// Bodies within the cut-off per round of the sync task.
inline constexpr std::uint32_t round_bodies = 400;

// The header block as the sync fetches it: the fields the parsers read
// (parse::mime::header_limit) and the CRLF of the empty line that ends them,
// so that fields of exactly the bound are seen whole and longer ones cut;
// the server sends no more of it than that.
std::string header_item();

// (message id, UID) of one folder.
using BodyPair = std::pair<std::int64_t, std::uint32_t>;

// Works off up to `limit` messages without a body dated at or after
// `cutoff`; returns 1 when some are still missing after it, else 0.
asio::awaitable<std::uint32_t> sync_bodies(Run& run, imap::Session& session, std::int64_t cutoff,
                                           std::uint32_t limit);
asio::awaitable<std::uint32_t> sync_bodies(AppState& state, std::int64_t account, imap::Session& session,
                                           Notifier& notifier, std::int64_t cutoff, std::uint32_t limit);

// Works off up to `limit` messages of one folder without a body dated at or
// after `cutoff`, newest first: right after the folder's headers, while the
// session has it selected, so that a server slow to open folders is not
// asked to open it again for them. Returns how many it took on.
asio::awaitable<std::uint32_t> sync_folder_bodies(Run& run, imap::Session& session, std::int64_t folder_id,
                                         std::string_view path, std::int64_t cutoff, std::uint32_t limit);

// Fetches, parses and stores the bodies of messages of one folder. A message
// whose body the server did not send keeps none, even after an OK
// completion, and is asked for again later; a refused or cut-off fetch is
// an error and stores only what did arrive. Returns the number of bodies
// stored.
asio::awaitable<std::size_t> fetch_bodies(const Run& run, imap::Session& session, std::string_view path,
                                          const std::vector<BodyPair>& pairs);
asio::awaitable<std::size_t> fetch_bodies(AppState& state, imap::Session& session, std::string_view path,
                                          const std::vector<BodyPair>& pairs);

// The message's body, fetched now unless it is stored already. Fails with
// "This message is no longer on the server." when it has no server place
// or the folder's UIDVALIDITY on the server is not the one stored,
// and with "The server did not send this message. Try again later." when
// the server completed the fetch without it (on a session that had the
// folder selected from before, once more after a new SELECT).
asio::awaitable<void> ensure_body(AppState& state, imap::Session& session, std::int64_t message_id);

// Reads the sender check and unsubscribe data of up to `limit` messages that
// wait for them; returns 1 when some still wait, else 0.
asio::awaitable<std::uint32_t> sync_header_info(Run& run, imap::Session& session, std::uint32_t limit);

}  // namespace sync
}  // namespace quillmere
