#include <cstdio>
#include <cstring>

#include "version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("quillmere %s\n", quillmere::version);
      return 0;
    }
  }
  std::fprintf(stderr, "quillmere: the main window is not available in this build yet\n");
  return 1;
}
