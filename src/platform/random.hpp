#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace platform {

// Fills `out` with bytes from the operating system's random source
// (getrandom). Throws Error "No random numbers available: " followed by the
// system's description of the failure.
void random_bytes(std::span<unsigned char> out);

// Where random bytes come from. The default is the operating system; tests
// hand in a source that fails or repeats.
using RandomSource = std::function<void(std::span<unsigned char>)>;

inline RandomSource os_random() { return random_bytes; }

}  // namespace platform
