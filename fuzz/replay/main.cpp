// Replays a fuzz target's inputs without libFuzzer: each file named on the
// command line is read and handed to the target once, in order. The test
// build links every target with this entry point, so the committed seeds and
// regressions run under the same sanitisers as the tests, without a second
// compiler; `make fuzz` links the same targets with libFuzzer to explore.
// Arguments starting with '-' are libFuzzer options and are ignored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  int ran = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    if (path.empty() || path[0] == '-') continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A copy of exactly the input's size, so a read past its end is caught
    // as libFuzzer would catch it.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    ++ran;
  }
  std::printf("Executed %d inputs\n", ran);
  return 0;
}
