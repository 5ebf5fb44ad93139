/*
 * Checks that rejection_json turns an Error's message into a quoted JSON string, escaping quotes
 * and backslashes and swapping an invalid UTF-8 byte for the replacement character; that
 * from_errno keeps the system's text; and that the second counts truncate.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "error/error.hpp"

namespace {

TEST(ErrorRejection, IsTheMessageAsAJsonString) {
  struct Case {
    std::string message;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"Query returned no rows", "\"Query returned no rows\""},
      {"This message no longer exists.", "\"This message no longer exists.\""},
      {"quote \" and backslash \\", "\"quote \\\" and backslash \\\\\""},
      {"Gr\xc3\xbc\xc3\x9f" "e", "\"Gr\xc3\xbc\xc3\x9f" "e\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},  // never throws on server text
  };
  for (const Case& c : cases) EXPECT_EQ(rejection_json(Error(c.message)), c.json);
}

TEST(ErrorFromSystem, KeepsTheSystemsText) {
  EXPECT_EQ(Error::from_errno(ENOENT).message(), "No such file or directory");
}

TEST(Now, DropsTheFractionOfTheSecond) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // 1900 ms gives 1, not 2: the fraction is cut off, not rounded.
  EXPECT_EQ(unix_seconds(epoch + milliseconds(1900)), 1);
  EXPECT_EQ(unix_seconds(epoch + seconds(1700000000) + milliseconds(999)), 1700000000);
  const std::int64_t t = now();
  // A tolerance of one second allows a second boundary between the two clock reads.
  EXPECT_LE(std::abs(t - static_cast<std::int64_t>(std::time(nullptr))), 1);
}

}  // namespace
