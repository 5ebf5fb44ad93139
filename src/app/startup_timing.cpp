/*
 * Records the start instant once and, when QUILLMERE_TIMING is set, reports on the first ready
 * call how many milliseconds have passed since then.
 */
#include "app/startup_timing.hpp"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace entry {
namespace {

using Clock = std::chrono::steady_clock;

std::once_flag started_once;
std::optional<Clock::time_point> started;
std::atomic<bool> done{false};

}  // namespace

void mark_start() {
  std::call_once(started_once, [] { started = Clock::now(); });
}

void mark_ready(const std::function<void()>& end_program) {
  const char* timing = std::getenv("QUILLMERE_TIMING");
  if (!timing) return;
  // exchange returns the earlier value, so only the first call of the run passes.
  if (done.exchange(true)) return;
  // Without an earlier mark_start nothing is printed, though "exit" still ends the program.
  if (started) {
    const auto elapsed = Clock::now() - *started;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    // E.g. 2.345678901 s elapsed: 2 seconds and 345678901 ns give 2000 + 345 = 2345.
    const std::uint64_t ms = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                             static_cast<std::uint64_t>(nanos.count()) / 1000000;
    std::fprintf(stderr, "quillmere-ready-ms %" PRIu64 "\n", ms);
    std::fflush(stderr);
  }
  if (std::strcmp(timing, "exit") == 0 && end_program) end_program();
}

}  // namespace entry
