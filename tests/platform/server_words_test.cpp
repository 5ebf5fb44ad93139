// A server's words as sentences show them, and whether they hold a secret
// in a form the sign-in tables do not spell out (the whole flows are in the
// account and outbox tests, with echoed_password.hpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/encoding.hpp"
#include "platform/server_words.hpp"

namespace {

bool repeats(const std::vector<std::string>& lines, const std::string& secret) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return platform::may_repeat_secret(views, secret);
}

}  // namespace

TEST(ServerWords, ShownCutCleanedAndTrimmed) {
  struct Case {
    std::string said;
    std::size_t most;
    std::string shown;
  } const cases[] = {
      {"  Authentication failed.\r\n", 300, "Authentication failed."},
      // Controls and runs of white space are one space; what draws as
      // nothing (a zero-width space, a right-to-left override) goes.
      {"bad\x01\x7f\tpass\xc2\x85word", 300, "bad pass word"},
      {"a\u200bb\u202ec\u2066d\ufeffe", 300, "abcde"},
      // Bytes that are not UTF-8 show as U+FFFD.
      {"caf\xe9 \xff", 300, "caf\ufffd \ufffd"},
      // Cut at a character, never inside one, and marked.
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9..."},
      {"abc", 3, "abc"},
      {"ab   c", 3, "ab..."},
      {"ab   ", 2, "ab"},
      {"", 300, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::shown_words(c.said, c.most), c.shown) << c.said;

  // Ten megabytes are read only as far as they are shown.
  const std::string long_words(10u << 20, 'w');
  EXPECT_EQ(platform::shown_words(long_words), std::string(platform::kWordsShown, 'w') + "...");
}

TEST(ServerWords, SecretFormsBeyondTheSignInTables) {
  const std::string pw = "Gr\u00d6sse-7pw";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool repeats;
  } const cases[] = {
      {"lower case beyond ASCII", {"refused gr\u00f6sse-7PW"}, true},
      {"zero-width characters between its letters", {"refused Gr\u00d6s\u200bse-\u20607pw"}, true},
      {"a control character inside", {"refused Gr\u00d6s\x01se-7pw"}, true},
      {"percent-encoded UTF-8", {"p=Gr%C3%96sse%2D7pw"}, true},
      {"the Base64 of the password alone (AUTH LOGIN)", {"bad " + platform::base64(pw)}, true},
      {"inside an XOAUTH2 string, over three lines",
       [&] {
         const std::string b = platform::base64("user=a@b.c\x01" "auth=Bearer " + pw + "\x01\x01");
         return std::vector<std::string>{b.substr(0, 7), b.substr(7, 13), b.substr(20)};
       }(),
       true},
      {"only a part of it", {"refused Gr\u00d6sse"}, false},
      {"nothing of it", {"Authentication failed."}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.lines, pw), c.repeats) << c.what;

  // Too short to be told apart from chance letters, or only spaces and
  // invisible characters: always withheld.
  EXPECT_TRUE(repeats({"Authentication failed."}, "zq7"));
  EXPECT_TRUE(repeats({"Authentication failed."}, "   \u200b\u200b  "));
  // Linear whatever the text: a password that nearly matches everywhere.
  const std::string near(1u << 20, 'a');
  EXPECT_FALSE(repeats({near}, std::string(50, 'a') + "b"));
}
