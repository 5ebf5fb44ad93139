#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include <unistd.h>

#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

// The whole program under a virtual X server and the tests' private session
// bus (with gnome-keyring): the page is served from the built-in resources,
// talks to the core through the bridge, and reports when it has drawn.

namespace {

struct ProgramResult {
  int status = -1;
  std::string output;  // standard error and standard output together
};

// `timeout` is a safety bound for a hung program, not a measurement.
ProgramResult run_headless(const std::string& env, const std::string& args = "") {
  testing_support::KeyringSession::get();  // sets this process's session bus
  // Test programs run side by side: each starts looking for a free display
  // at a number of its own.
  const std::string display = std::to_string(100 + ::getpid() % 800);
  std::string command = "timeout 120 xvfb-run -a -n " + display + " -s '-screen 0 1280x800x24' env NO_AT_BRIDGE=1 "
                        "ASAN_OPTIONS=detect_leaks=0 " +
                        env + " " + QM_EXECUTABLE + " " + args + " 2>&1";
  ProgramResult run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string folders(const testing_support::TempDir& home) {
  const std::string h = home.path().string();
  return "HOME=" + h + " XDG_DATA_HOME=" + h + "/data XDG_CONFIG_HOME=" + h + "/config XDG_CACHE_HOME=" + h +
         "/cache";
}

int count_matches(const std::string& text, const std::regex& re) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(AppRun, PageLoadsTalksToTheCoreAndTimingExitEndsTheProgram) {
  testing_support::TempDir home;
  const ProgramResult run = run_headless(folders(home) + " QUILLMERE_TIMING=exit");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(count_matches(run.output, std::regex("(^|\n)quillmere-ready-ms [0-9]+\n")), 1) << run.output;
  // Start-up made the database and the login entry.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "autostart" / "quillmere.desktop"));
}

TEST(AppRun, UnreachableKeyringStopsStartUpBeforeAnyWindow) {
  testing_support::TempDir home;
  testing_support::KeyringSession::get();
  testing_support::KeyringOutage outage;
  const ProgramResult run = run_headless(folders(home) + " QUILLMERE_TIMING=exit");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Failed to setup app: "), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
  EXPECT_EQ(run.output.find("quillmere-ready-ms"), std::string::npos) << run.output;
}

}  // namespace
