// Replays a fuzz target's inputs without libFuzzer: each file named on the
// command line is read and handed to the target once, in order. The test
// build links every target with this entry point, so the committed seeds and
// regressions run under the same sanitisers as the tests, without a second
// compiler; `make fuzz` links the same targets with libFuzzer to explore.
//
// Of libFuzzer's options two are kept, with libFuzzer's meaning, so that a
// committed input that hangs or swells a reader fails the replay naming
// itself instead of holding it up:
//   -timeout=N       seconds one input may run (0: no limit)
//   -rss_limit_mb=N  resident memory the process may reach (0: no limit)
// Other arguments starting with '-' are libFuzzer options and are ignored.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The input being run, as read by the watchdog (a pointer into `paths`,
// which lives until main returns), and when it started.
std::atomic<const char*> current{nullptr};
std::atomic<std::int64_t> started_ms{0};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Resident memory of this process in MB, from /proc/self/statm.
long resident_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages_total = 0, pages_resident = 0;
  const int read = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(f);
  if (read != 2) return 0;
  return pages_resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Ends the process at once: the input in hand may hold every thread.
[[noreturn]] void give_up(const std::string& why) {
  const std::string line = "fuzz replay: " + why + "\n";
  (void)!::write(2, line.data(), line.size());
  std::_Exit(70);
}

// Checks both limits a few times a second while inputs run.
void watch(long timeout_s, long rss_limit_mb) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const char* input = current.load();
    if (!input) continue;
    if (timeout_s > 0 && now_ms() - started_ms.load() > timeout_s * 1000) {
      give_up(std::string(input) + " ran for more than " + std::to_string(timeout_s) + " seconds");
    }
    if (rss_limit_mb > 0) {
      const long used = resident_mb();
      if (used > rss_limit_mb) {
        give_up(std::string(input) + " took " + std::to_string(used) + " MB, more than the limit of " +
                std::to_string(rss_limit_mb) + " MB");
      }
    }
  }
}

// The value of "-name=N" in `arg`, if that is the option.
bool option(const char* arg, const char* name, long& value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = std::strtol(arg + n + 1, nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long timeout_s = 0, rss_limit_mb = 0;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '\0') continue;
    if (arg[0] != '-') {
      paths.emplace_back(arg);
      continue;
    }
    if (!option(arg, "-timeout", timeout_s)) option(arg, "-rss_limit_mb", rss_limit_mb);
  }
  if (timeout_s > 0 || rss_limit_mb > 0) std::thread(watch, timeout_s, rss_limit_mb).detach();

  int ran = 0;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A copy of exactly the input's size, so a read past its end is caught
    // as libFuzzer would catch it.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    // Named first, so that a crash's report follows the input's name.
    std::fprintf(stderr, "Running: %s\n", path.c_str());
    started_ms = now_ms();
    current = path.c_str();
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    current = nullptr;
    ++ran;
  }
  std::printf("Executed %d inputs\n", ran);
  return 0;
}
