/*
 * Sends large payloads with only progress timed: write_moving gives each piece of at most
 * kUploadPiece bytes its own timeout, and wait_sent polls the stream's unsent count, failing only
 * when that count stops falling for the bound.
 */
#include "platform/upload.hpp"

#include <algorithm>
#include <chrono>

namespace platform {

asio::awaitable<void> write_moving(IoStream& stream, std::string_view bytes, Duration bound) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kUploadPiece);
    co_await with_timeout(stream.write(asio::buffer(piece.data(), piece.size())), bound);
    bytes.remove_prefix(piece.size());
  }
}

asio::awaitable<void> wait_sent(IoStream& stream, Duration bound) {
  using namespace std::chrono_literals;
  auto left = stream.unsent();
  auto moved = std::chrono::steady_clock::now();
  Duration pause = 5ms;
  // The system tells of no event for this: look again, more rarely as the
  // wait goes on.
  while (left && *left > 0 && !stream.peer_closed()) {
    co_await sleep(pause);
    pause = std::min<Duration>(pause * 2, 100ms);
    const auto now = std::chrono::steady_clock::now();
    const auto still = stream.unsent();
    // The clock restarts only when fewer bytes wait than at the last look; looks come 5, 10, 20,
    // 40, 80, then 100 ms apart.
    if (still && *still < *left) moved = now;
    else if (now - moved >= bound) throw TimedOut();
    left = still;
  }
}

}  // namespace platform
