#pragma once

// The complete raw source of a stored message, fetched from the server again:
// the store keeps parsed bodies, not the message's own bytes.

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"

// <unistd.h> declares a function ::sync; inside an inline namespace, `sync::`
// names this namespace without clashing with it.
inline namespace quillmere {
namespace sync {

// The message's bytes (headers and body, as the server holds them), through a
// session borrowed from the pool. Fails with "This message is still being
// moved. Try again in a moment." while no placement has a UID, and with "This
// message is no longer on the server." when the server returns no body for
// the UID (or the folder was renumbered since the UID was stored). The
// message's \Seen flag on the server is left as it is.
asio::awaitable<std::string> fetch_raw(AppState& state, std::int64_t message_id);

}  // namespace sync
}  // namespace quillmere
