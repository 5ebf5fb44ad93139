// A target for the replay entry point's own test (never replayed by make
// test: its name does not start with fuzz_). An input starting with "loop"
// never returns; one starting with "grow" takes memory, 10 MB at a time up
// to 1 GB, and then waits; any other input returns at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("loop")) {
    volatile bool forever = true;
    while (forever) {
    }
  }
  if (input.starts_with("grow")) {
    constexpr std::size_t kPiece = 10 << 20;
    std::vector<std::unique_ptr<char[]>> held;
    while (true) {
      if (held.size() < 100) {
        held.push_back(std::make_unique<char[]>(kPiece));
        std::memset(held.back().get(), 1, kPiece);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return 0;
}
