#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/gl_driver.hpp"
#include "platform/opener.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"

// The desktop's opener starts the handler of an address with the user's
// environment: what this process set for itself alone stays here.

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(GioOpener, TheOpenedProgramDoesNotInheritThisProcesssGlSwitch) {
  testing_support::KeyringSession::get();  // a private session bus
  testing_support::TempDir home;
  const fs::path seen = home.path() / "environment.txt";
  const fs::path recorder = home.path() / "bin" / "record-environment";
  write(recorder, "#!/bin/sh\nenv > \"" + seen.string() + ".part\" && mv \"" + seen.string() + ".part\" \"" +
                      seen.string() + "\"\n");
  ::chmod(recorder.c_str(), 0755);
  write(home.path() / "data" / "applications" / "qm-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
            " %u\nMimeType=x-scheme-handler/x-qm-test;\n");
  write(home.path() / "config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/x-qm-test=qm-recorder.desktop\n");
  // Before GIO first reads the desktop's application lists.
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (home.path() / "none").c_str(), 1);
  ::unsetenv("GDK_GL");

  platform::keep_gl_driver_out_of_this_process();
  ASSERT_STREQ(std::getenv("GDK_GL"), "disable");
  ASSERT_EQ(platform::own_gl_variables(), std::vector<std::string>{"GDK_GL"});

  platform::GioOpener().open_uri("x-qm-test:hello");
  // A safety bound for a handler that never starts; a busy machine starts it
  // late, never this late.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(seen));
  std::stringstream environment;
  environment << std::ifstream(seen).rdbuf();
  EXPECT_EQ(environment.str().find("GDK_GL="), std::string::npos) << environment.str();
  EXPECT_NE(environment.str().find("XDG_DATA_HOME="), std::string::npos) << environment.str();
}

}  // namespace
