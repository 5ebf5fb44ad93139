#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

// The whole program under a private X server and the tests' private session
// bus (with gnome-keyring): the page is served from the built-in resources,
// talks to the core through the bridge, and reports when it has drawn.

namespace {

namespace fs = std::filesystem;

class AppRun : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::KeyringSession::get(); }
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
};

int count_matches(const std::string& text, const std::regex& re) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST_F(AppRun, PageLoadsTalksToTheCoreAndTimingExitEndsTheProgram) {
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=exit"});
  EXPECT_EQ(program.wait(), 0) << program.output();
  EXPECT_EQ(count_matches(program.output(), std::regex("(^|\n)quillmere-ready-ms [0-9]+\n")), 1) << program.output();
  // Start-up made the database and the login entry.
  EXPECT_TRUE(fs::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
  EXPECT_TRUE(fs::exists(home.path() / "config" / "autostart" / "quillmere.desktop"));
}

TEST_F(AppRun, SecondLaunchHandsOverAndEndsWhileTheFirstKeepsRunning) {
  testing_support::AppProcess first(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(first.read_until("quillmere-ready-ms ")) << first.output();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--hidden"}}) {
    testing_support::AppProcess second(home.path(), {"QUILLMERE_TIMING=exit"}, args);
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_EQ(second.output().find("quillmere-ready-ms"), std::string::npos) << second.output();
  }
  EXPECT_TRUE(first.running());  // QUILLMERE_TIMING=1 reports but keeps running
}

// The X server's view of the main window ("Quillmere"): its map state, size
// and size hints.
std::string window_info() {
  std::string out;
  FILE* pipe = ::popen("xwininfo -name Quillmere 2>&1; xprop -name Quillmere WM_NORMAL_HINTS 2>&1", "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST_F(AppRun, HiddenWithoutATrayStillShowsTheWindow) {
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=1"}, {"--hidden"});
  ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  const std::string info = window_info();
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1200"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 760"), std::string::npos) << info;
  EXPECT_NE(info.find("minimum size: 900 by 600"), std::string::npos) << info;
}

TEST_F(AppRun, UnreachableKeyringStopsStartUpBeforeAnyWindow) {
  testing_support::KeyringOutage outage;
  testing_support::AppProcess program(home.path(), {"QUILLMERE_TIMING=exit"});
  EXPECT_NE(program.wait(), 0) << program.output();
  EXPECT_NE(program.output().find("Failed to setup app: "), std::string::npos) << program.output();
  EXPECT_EQ(program.output().find("quillmere-ready-ms"), std::string::npos) << program.output();
  EXPECT_FALSE(fs::exists(home.path() / "data" / "org.quillmere.app" / "quillmere.db"));
}

}  // namespace
