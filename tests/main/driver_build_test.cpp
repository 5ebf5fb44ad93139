// Which builds carry the test driver hook: only a configure that asks for it
// by name builds it in, and every other build runs the check after linking
// that fails a program holding it. Configuring is enough to see it; nothing
// is compiled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The build's rules with the batches of files it compiles as one: a batch
// names its files only in its own source (one the rules no longer name is
// left over from an earlier configure).
std::string rules_of(const std::string& dir) {
  const std::string rules = read_file(dir + "/build.ninja");
  std::string batches;
  const std::filesystem::path folder = dir + "/CMakeFiles/quillmere_core.dir/Unity";
  if (std::filesystem::exists(folder))
    for (const auto& batch : std::filesystem::directory_iterator(folder))
      if (rules.find("Unity/" + batch.path().filename().string()) != std::string::npos)
        batches += read_file(batch.path().string());
  return rules + batches;
}

TEST(DriverBuild, OnlyAConfigureThatAsksForTheHookBuildsIt) {
  testing_support::TempDir folder;
  const std::string dir = folder.path().string();
  const std::string configure = "cmake -Wno-dev -S " QM_SOURCE_DIR " -B " + dir;
  struct Step {
    const char* what;
    std::string command;
    bool hook;  // src/lib/driver.cpp is compiled in; otherwise the check runs after linking
  };
  const Step steps[] = {
      {"a plain configure", "cmake -G Ninja -Wno-dev -S " QM_SOURCE_DIR " -B " + dir, false},
      {"asked for by name", configure + " -DQM_DRIVER=ON", true},
      // Nobody asked anything: the folder keeps what it was configured with.
      {"the build re-running its configuration by itself",
       "touch " + dir + "/CMakeCache.txt && ninja -C " + dir + " build.ninja", true},
      {"configured again without asking", configure, false},
      {"asked for, then configured again with the tests off", configure + " -DQM_DRIVER=ON && " + configure +
       " -DQM_TESTS=OFF -DQM_BENCH=OFF", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const testing_support::CommandRun run = testing_support::run_shell_command(step.command + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string rules = rules_of(dir);
    EXPECT_EQ(rules.find("src/lib/driver.cpp") != std::string::npos, step.hook) << "src/lib/driver.cpp compiled in";
    EXPECT_EQ(rules.find("check_no_driver.cmake") != std::string::npos, !step.hook) << "the check after linking";
  }
  // The tests drive the program through the hook: without it they are refused,
  // saying how to ask for it.
  const testing_support::CommandRun tests = testing_support::run_shell_command(configure + " -DQM_TESTS=ON 2>&1");
  EXPECT_NE(tests.status, 0);
  EXPECT_NE(tests.out.find("configure with -DQM_DRIVER=ON"), std::string::npos) << tests.out;
}

// The check after linking tells the hooked program this test build made from
// a program without the hook.
TEST(DriverBuild, TheCheckAfterLinkingFailsAProgramHoldingTheHook) {
  const auto check = [](const std::string& program) {
    return testing_support::run_shell_command("cmake -DFILE=" + program + " -P " QM_SOURCE_DIR
                                              "/cmake/check_no_driver.cmake 2>&1");
  };
  const testing_support::CommandRun hooked = check(QM_EXECUTABLE);
  EXPECT_NE(hooked.status, 0);
  EXPECT_NE(hooked.out.find("carries the test driver hook"), std::string::npos) << hooked.out;
  const testing_support::CommandRun plain = check("/bin/true");
  EXPECT_EQ(plain.status, 0) << plain.out;
}

}  // namespace
