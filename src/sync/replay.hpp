#pragma once

// The replay of queued server operations: the first step of every round of an
// account's sync task carries out the changes the user made locally.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "imap/session.hpp"
#include "sync/server_ops.hpp"

// <unistd.h> declares a function ::sync; inside an inline namespace, `sync::`
// names this namespace without clashing with it.
inline namespace quillmere {
namespace sync {

// Failed attempts after which an operation is dropped: its sixth failure.
inline constexpr std::int64_t kMaxAttempts = 6;

// Carries out the account's due operations in queue order on the round's
// session. Each one that succeeds is deleted; one that fails keeps its
// attempt count and error and is tried again next round, until its sixth
// failure drops it; when the connection is lost, the operations after the
// failed one wait, untouched, for the next round. A payload that cannot be
// right (no UID, an empty folder name or Message-ID, a flag this program does
// not set), a folder renumbered since the operation was queued, or a UID
// beyond the folder's last or no longer on the server drops the operation at once, before anything is
// sent for it. A flag change queued while its message's move waits stays
// queued, untouched, until the message has a UID again. Throws only when the
// database cannot be read or written, or with Cancelled once `owned` says the
// task no longer owns the account id (nothing more is written then).
// A move dropped, or given up after its sixth failure, before its copy
// reached the server puts the message's local copy back where the server has
// it, or removes it when the server no longer shows the message under the
// move's UID. Gives the folders a dropped move
// or removal left out of step with the store: the caller compares them in
// full next.
asio::awaitable<std::vector<std::string>> run_ops(AppState& state, std::int64_t account_id, imap::Session& session,
                                                  std::function<bool()> owned = {});

}  // namespace sync
}  // namespace quillmere
