#include "app/startup_timing.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/scoped_env.hpp"

namespace {

using testing_support::ScopedEnv;

// The ready report is once per process, so one test walks the whole story.
TEST(StartupTiming, ReadyIsReportedOncePerRunAndEndsOnlyOnExactExit) {
  entry::mark_start();
  int ended = 0;
  const auto end = [&] { ++ended; };

  {
    ScopedEnv timing("QUILLMERE_TIMING", std::nullopt);
    testing::internal::CaptureStderr();
    entry::mark_ready(end);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  {
    ScopedEnv timing("QUILLMERE_TIMING", "EXIT");
    testing::internal::CaptureStderr();
    entry::mark_ready(end);
    entry::mark_ready(end);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex("quillmere-ready-ms [0-9]+\n"))) << out;
    EXPECT_EQ(ended, 0);
  }
  {
    // Already reported in this run: no second line, and no exit either.
    ScopedEnv timing("QUILLMERE_TIMING", "exit");
    testing::internal::CaptureStderr();
    entry::mark_ready(end);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ended, 0);
  }
}

}  // namespace
