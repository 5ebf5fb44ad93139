// make test's replay step (scripts/fuzz.sh replay with the test build's
// replay entry point) over a planted target: an input that hangs or swells
// fails the step within its limit, naming the target and the input.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A folder laid out as the project is for the script: build/fuzz/fuzz_planted
// and the planted target's seed folder fuzz/corpus/planted with `inputs`.
struct PlantedTree {
  testing_support::TempDir dir;

  explicit PlantedTree(const std::vector<std::pair<std::string, std::string>>& inputs) {
    fs::create_directories(dir.path() / "build/fuzz");
    fs::create_symlink(fs::path(QM_BINARY_DIR) / "fuzz/replay_planted", dir.path() / "build/fuzz/fuzz_planted");
    fs::create_directories(dir.path() / "fuzz/corpus/planted");
    for (const auto& [name, content] : inputs) std::ofstream(dir.path() / "fuzz/corpus/planted" / name) << content;
  }

  testing_support::CommandRun replay(const std::string& limits) const {
    return testing_support::run_shell_command("cd '" + dir.path().string() + "' && " + limits + " sh '" +
                                              QM_SOURCE_DIR + "/scripts/fuzz.sh' replay build 2>&1");
  }
};

TEST(FuzzReplay, AnInputThatHangsOrSwellsFailsTheStepNamingItself) {
  struct Case {
    std::string input, limits, said;
  };
  const std::vector<Case> cases{
      {"loop forever", "FUZZ_TIMEOUT=2", "fuzz replay: fuzz/corpus/planted/b ran for more than 2 seconds"},
      {"grow without end", "FUZZ_RSS_LIMIT_MB=300", "more than the limit of 300 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const PlantedTree tree({{"a", "quick"}, {"b", c.input}});
    const auto run = tree.replay(c.limits);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fuzz/corpus/planted/b"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fuzz target planted failed"), std::string::npos) << run.out;
  }
}

TEST(FuzzReplay, QuickInputsPassUnderTheLimits) {
  const PlantedTree tree({{"a", "quick"}, {"b", "also quick"}});
  const auto run = tree.replay("FUZZ_TIMEOUT=2 FUZZ_RSS_LIMIT_MB=300");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("== replay planted (2 files)"), std::string::npos) << run.out;
}

}  // namespace
