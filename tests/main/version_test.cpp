#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace {

struct ProgramRun {
  int status;
  std::string out;
};

ProgramRun run_program(const std::string& args, const std::string& prefix = "") {
  std::string command = prefix + std::string(QM_EXECUTABLE) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ProgramRun result{-1, {}};
  if (!pipe) return result;
  std::array<char, 256> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(CommandLine, VersionFlagsPrintTheVersionAndExitZero) {
  for (const char* flag : {"-V", "--version"}) {
    SCOPED_TRACE(flag);
    ProgramRun r = run_program(flag);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillmere 0.1.12\n");
  }
}

TEST(CommandLine, VersionNeedsNoDisplayBusOrHome) {
  testing_support::TempDir home;
  const std::string dir = home.path().string();
  for (const char* args : {"--hidden --version", "-V"}) {
    SCOPED_TRACE(args);
    // Nothing but an empty home: no display, no session bus, no runtime folder.
    ProgramRun r = run_program(std::string("") + args + " </dev/null", "env -i HOME=" + dir + " XDG_CONFIG_HOME=" +
                                                                     dir + " XDG_DATA_HOME=" + dir + " ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quillmere 0.1.12\n");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  }
}
}  // namespace
