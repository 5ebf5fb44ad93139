/*
 * Runs the built program through a shell with each version flag and checks that it prints one
 * version line and exits with status zero. It also runs the flags under an environment cleared by
 * env -i, with only a temporary home, and checks that the home folder stays empty afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace {

using ProgramRun = testing_support::CommandRun;

ProgramRun run_program(const std::string& args, const std::string& prefix = "") {
  // Error output is discarded, so r.out holds only standard output. The prefix goes in front of
  // the executable so that a caller can wrap the run in an env command.
  return testing_support::run_shell_command(prefix + std::string(QM_EXECUTABLE) + " " + args + " 2>/dev/null");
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
    // An empty home afterwards shows that printing the version created no configuration or data
    // files there.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  }
}
}  // namespace
