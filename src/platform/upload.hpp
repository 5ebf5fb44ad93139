#pragma once

// Sending much over a slow link. What is bounded is progress, not the whole:
// a message that needs minutes on a slow uplink goes out as long as it keeps
// moving, and one that stops moving fails within the bound.

#include <cstddef>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/io_stream.hpp"
#include "platform/runtime.hpp"

namespace platform {

// The most bytes one bounded write hands to the system.
inline constexpr std::size_t kUploadPiece = 16 * 1024;

// How long a connection whose upload failed is still read for what the peer
// said before: a server that refuses in the middle of an upload and closes
// has usually sent why, and that is already here.
inline constexpr Duration kLastWords = std::chrono::seconds(5);

// Writes the bytes in pieces of at most kUploadPiece, each of which the
// system must take within `bound`. Throws TimedOut when one was not taken in
// time (some of the bytes may have gone out), else what the stream throws.
asio::awaitable<void> write_moving(IoStream& stream, std::string_view bytes, Duration bound);

// Waits until every byte written has left: the peer's system acknowledged
// it. The bytes still on the way must keep leaving; TimedOut when none left
// for `bound`. Returns at once when the stream cannot tell, and when the
// peer has closed (what it said is for the reader).
asio::awaitable<void> wait_sent(IoStream& stream, Duration bound);

}  // namespace platform
