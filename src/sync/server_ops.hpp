#pragma once

// The server side of the changes a user makes to mail: one flag, the removal
// of one message, a move, a whole folder marked read, and the removal of a
// draft's server copies. Each selects its folder first, and none writes to a
// UID that the server does not show in it (at or above the folder's UIDNEXT,
// or expunged meanwhile): some servers apply such a UID to another message.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "error/error.hpp"
#include "imap/session.hpp"

// <unistd.h> declares a function ::sync; inside an inline namespace, `sync::`
// names this namespace without clashing with it.
inline namespace quillmere {
namespace sync {

// A change that can never be carried out as asked (the folder was renumbered
// since, the UID is no message, the arguments are malformed): the replay
// drops it at once instead of retrying.
class Dropped : public Error {
 public:
  using Error::Error;
};

// Dropped because the server no longer shows the message under the change's
// UID: its folder was renumbered since, or the UID is past the folder's last
// or was expunged. What the store holds of the message there is out of date.
class Gone : public Dropped {
 public:
  using Dropped::Dropped;
};

// A message as a queued change names it: its folder, its UID and, when it was
// known, the folder's UIDVALIDITY the UID belongs to.
struct Target {
  std::string_view path;
  std::uint32_t uid = 0;
  std::optional<std::uint32_t> uid_validity;
  // Other UIDs of the folder that queued changes remove: a \Deleted flag on
  // one of them is this program's, not another client's.
  std::span<const std::uint32_t> queued_removals = {};
};

// Where a copied or moved message landed (COPYUID, RFC 4315).
struct Landing {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// The flags this program sets on the server: \Seen, \Flagged, \Answered,
// \Draft and \Deleted (ASCII case ignored).
bool settable_flag(std::string_view flag);

// UID STORE +FLAGS.SILENT (flag) or -FLAGS.SILENT; a NO or BAD is an error.
asio::awaitable<void> store_flag(imap::Session& session, std::string_view path, std::uint32_t uid,
                                 std::string_view flag, bool on);
asio::awaitable<void> store_flag(imap::Session& session, const Target& target, std::string_view flag, bool on);

// Marks the message \Deleted and expunges it: UID EXPUNGE where the server
// offers UIDPLUS; otherwise plain EXPUNGE, but only when no message of the
// folder other than this one and the target's queued removals carries
// \Deleted (else it fails, and nothing is marked or expunged).
asio::awaitable<void> remove_on_server(imap::Session& session, std::string_view path, std::uint32_t uid);
asio::awaitable<void> remove_on_server(imap::Session& session, const Target& target);

// A UID of the destination above every one known there before a COPY or MOVE
// was sent, under its UIDVALIDITY: UIDs only grow (RFC 3501 2.3.1.1), so the
// UIDs the COPYUID of that command would have named lie at or above it.
struct Mark {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 0;
};

struct MoveSteps {
  // The COPY of an earlier attempt succeeded: only the source is removed.
  bool copied = false;
  // An earlier attempt sent its COPY or MOVE and heard no answer: the server
  // may have carried it out. What it put in the destination is looked for
  // first (landed_copy), with the mark, if one was taken before that
  // attempt.
  bool sent = false;
  std::optional<Mark> mark;
  // Called with true just before a COPY or MOVE is sent, and with false
  // when the server refused it: while the last call said true, a retry does
  // not know whether the server carried it out.
  std::function<void(bool)> on_the_wire;
  // Called once the COPY succeeded, before the source is removed, so that a
  // retry after a failed removal does not copy again.
  std::function<void(const std::optional<Landing>&)> after_copy;
};

// The copy of the source's message that an earlier COPY or MOVE whose answer
// was lost put in the destination, if any: a message with the source's
// Message-ID (checked exactly, as holds_message does), or, for a message
// without one, with its size and arrival time (both kept by a copy, RFC 3501
// 6.4.7); with a mark under the destination's current UIDVALIDITY, only at or
// above its UIDNEXT, so an older copy of the same message does not count.
// Without a Message-ID and a usable mark nothing can be told: none. Selects
// the source first: Gone when it no longer shows the message.
asio::awaitable<std::optional<Landing>> landed_copy(imap::Session& session, const Target& source,
                                                    std::string_view destination, const std::optional<Mark>& mark);

// UID MOVE where the server offers MOVE (RFC 6851); otherwise, or when the
// MOVE is refused, UID COPY and the removal of the source. Gives where the
// message landed when the server said so. After an attempt whose answer was
// lost (steps.sent), a copy it made is found and kept instead of copying
// again.
asio::awaitable<std::optional<Landing>> move_on_server(imap::Session& session, std::string_view source,
                                                       std::uint32_t uid, std::string_view destination);
asio::awaitable<std::optional<Landing>> move_on_server(imap::Session& session, const Target& source,
                                                       std::string_view destination, const MoveSteps& steps);

// Stores \Seen on every unseen message of the folder, 500 UIDs per command.
// With last_uid, messages above it (arrived after the user marked the folder
// read) are left unread.
asio::awaitable<void> mark_all_read(imap::Session& session, std::string_view path);
asio::awaitable<void> mark_all_read(imap::Session& session, std::string_view path,
                                    std::optional<std::uint32_t> uid_validity, std::optional<std::uint32_t> last_uid);

// Removes the folder's messages whose Message-ID header is exactly the given
// one, with or without its angle brackets (the server's HEADER search matches
// substrings, so each match is checked), all but the one with the highest UID
// when keep_newest is set. An empty Message-ID ("" or "<>") is refused before
// anything is sent.
// With `keep`, exactly that UID is kept instead (where APPENDUID put the new
// copy). A search whose matches cannot be read is an error.
asio::awaitable<void> remove_draft_copies(imap::Session& session, std::string_view path, std::string_view message_id,
                                          bool keep_newest, std::optional<std::uint32_t> keep = std::nullopt);

// Whether the folder holds a message whose Message-ID header is exactly the
// given one (each match of the server's search checked, as above). An empty
// Message-ID is refused before anything is sent.
asio::awaitable<bool> holds_message(imap::Session& session, std::string_view path, std::string_view message_id);

// APPEND with the flags (for example "\\Draft \\Seen", each one settable_flag);
// gives where the message landed when the server said so (APPENDUID). Some
// servers store an appended message without the flags given: when the new
// UID is known (APPENDUID), or else the newest copy with the given
// Message-ID is found, the flags it lacks are then set with a STORE.
asio::awaitable<std::optional<Landing>> append_message(imap::Session& session, std::string_view path,
                                                       std::string_view flags, std::string_view message,
                                                       std::optional<std::string_view> message_id = std::nullopt);

}  // namespace sync
}  // namespace quillmere
