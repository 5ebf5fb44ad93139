// A server's words as sentences show them, and whether they hold a secret
// or enough of it: the sign-in table (echoed_password.hpp, whose whole flows
// are in the account and outbox tests), forms it does not spell out, and
// generated refusals against the rule read plainly.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/text.hpp"
#include "platform/encoding.hpp"
#include "platform/server_words.hpp"
#include "support/echoed_password.hpp"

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
      {"less than half of it", {"refused Gr\u00d6s"}, false},
      {"half of it", {"refused Gr\u00d6ss"}, true},
      {"nothing of it", {"Authentication failed."}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats(c.lines, pw), c.repeats) << c.what;

  // Too short to be told apart from chance letters, or only spaces and
  // invisible characters: always withheld.
  EXPECT_TRUE(repeats({"Authentication failed."}, "zq7"));
  EXPECT_TRUE(repeats({"Authentication failed."}, "   \u200b\u200b  "));
  // Linear whatever the text: a password that nearly matches everywhere.
  const std::string near(1u << 20, 'a');
  EXPECT_FALSE(repeats({near}, std::string(20, 'a') + "b" + std::string(29, 'c')));
}

namespace {

// The server's reply lines of an SMTP table entry, each without its code.
std::vector<std::string> reply_words(const std::string& reply) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = reply.find("\r\n", start);
    const std::string line = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    lines.push_back(line.size() > 4 ? line.substr(4) : "");
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

}  // namespace

// The refusals of the sign-in table (every form a server writes a password
// in) as the check sees them, and secrets cut short where a line or a cut
// ends them.
TEST(ServerWords, TheTableOfRefusalsAndSecretsCutShort) {
  for (const auto& c : testing_support::echoed_passwords("qm")) {
    EXPECT_EQ(repeats({c.imap}, c.password), c.left_out) << c.name << " (IMAP)";
    EXPECT_EQ(repeats(reply_words(c.smtp), c.password), c.left_out) << c.name << " (SMTP)";
  }
  const std::string pw = "Correct-Horse-Battery9";  // 22 characters
  const std::string token = "ya29.a0AfB_byC3xQ9Lm2Pq7Rt8Zk4Wv1Nn6Jh0";  // 39
  struct Case {
    const char* what;
    std::string said;
    std::string secret;
    bool repeats;
  } const cases[] = {
      {"20 of 22: the line ends two early", "bad password " + pw.substr(0, 20), pw, true},
      {"37 of 39 of a token", "invalid token " + token.substr(0, 37), token, true},
      {"14 of 22 after 2,000 blanks", std::string(2000, ' ') + pw.substr(0, 14), pw, true},
      {"11 of 22: half", "x " + pw.substr(0, 11), pw, true},
      {"10 of 22: less than half", "x " + pw.substr(0, 10), pw, false},
      {"a run inside, neither end", "x " + pw.substr(5, 12) + " y", pw, true},
      {"a cut inside a character reference", "Tr0ub4dor&am", "Tr0ub4dor&3xyz", true},
      {"a cut inside a percent escape", "Tr0ub4dor%2", "Tr0ub4dor&3xyz", true},
      {"Base64 cut inside a group", platform::base64(pw).substr(0, 19), pw, true},
      {"Base64 of less than half", platform::base64(pw.substr(0, 9)), pw, false},
      {"upper-cased Base64 cut short", testing_support::upper_case(platform::base64(pw).substr(0, 22)), pw, true},
      {"four characters of a five-letter secret", "zq7x", "zq7xy", true},
      {"three of them", "zq7 q7x", "zq7xy", false},
      // Words that only look like escapes hide nothing.
      {"other references and escapes", "&lt;b&gt; =?utf-8?Q?Mot_de_passe?= \\u0041 %41 =41", pw, false},
  };
  for (const Case& c : cases) EXPECT_EQ(repeats({c.said}, c.secret), c.repeats) << c.what;
}

namespace {

// The rule read plainly: both texts normalised as a whole (NFKD, full case
// folding, twice), white space out; the words repeat the secret when any
// part of it of the length needed or longer is found in them.
std::u32string reference_form(const std::string& text) {
  std::string now = text;
  for (int round = 0; round < 2; ++round) {
    gchar* decomposed = g_utf8_normalize(now.c_str(), -1, G_NORMALIZE_NFKD);
    gchar* folded = g_utf8_casefold(decomposed, -1);
    now = folded;
    g_free(decomposed);
    g_free(folded);
  }
  gchar* decomposed = g_utf8_normalize(now.c_str(), -1, G_NORMALIZE_NFKD);
  std::u32string out;
  for (const gchar* p = decomposed; *p != '\0'; p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p))) out.push_back(g_utf8_get_char(p));
  g_free(decomposed);
  return out;
}

bool reference_repeats(const std::string& plain_words, const std::string& secret) {
  const std::u32string words = reference_form(plain_words), form = reference_form(secret);
  const std::size_t need = std::max<std::size_t>(4, (form.size() + 1) / 2);
  for (std::size_t start = 0; start < form.size(); ++start)
    for (std::size_t length = need; start + length <= form.size(); ++length)
      if (words.find(form.substr(start, length)) != std::u32string::npos) return true;
  return false;
}

std::string with_glib(gchar* made) {
  std::string out = made;
  g_free(made);
  return out;
}

}  // namespace

// Generated refusals: a secret of letters, digits, signs and characters
// beyond ASCII; a run of it in some letter case or normal form, written in
// one of the encodings, at the start, inside or at the end (cut) of other
// words. The check agrees with the plain reading of the rule on the words
// before encoding, both ways: a run long enough is found, a shorter one
// leaves the words shown.
TEST(ServerWords, AgreesWithThePlainRuleOverGeneratedForms) {
  std::mt19937 random(20261216);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  static const char* const kChars[] = {"a", "B", "c", "X", "k", "Q", "z", "0", "7", "9", "&", "!", "#", "-", ".",
                                       "@", "%", "=", "/", "?", "_", "\u00df", "\u00f6", "\u00d6", "\u00e9",
                                       "\u00e7", "\u00f8", "\u0153", "\u20ac", "\u00b5", "\u03a3", "\u0436",
                                       "\U0001d49c", "\U0001f600"};
  static const char* const kBefore[] = {"", "Rejected ", "535 5.7.8 bad login: user qm password ",
                                        "NO [AUTHENTICATIONFAILED] Invalid credentials (Failure) "};
  static const char* const kAfter[] = {"", " (try again later)", " rejected"};
  constexpr int kForms = 13;
  std::set<std::string> made;
  int found = 0, shown = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> chars;
    for (std::size_t n = 8 + below(17); chars.size() < n;) chars.push_back(kChars[below(std::size(kChars))]);
    std::string secret;
    for (const std::string& c : chars) secret += c;
    const std::size_t length = 1 + below(chars.size()), start = below(chars.size() - length + 1);
    std::string run;
    for (std::size_t i = start; i < start + length; ++i) run += chars[i];
    switch (below(5)) {
      case 0: run = with_glib(g_utf8_strup(run.c_str(), -1)); break;
      case 1: run = with_glib(g_utf8_strdown(run.c_str(), -1)); break;
      case 2: run = with_glib(g_utf8_normalize(run.c_str(), -1, G_NORMALIZE_NFD)); break;
      default: break;
    }
    std::string written;
    switch (const int form = static_cast<int>(below(kForms))) {
      case 0: written = run; break;
      case 1: written = testing_support::percent_every_byte(run); break;
      case 2: written = testing_support::html_references(run, false); break;
      case 3: written = testing_support::html_references(run, true); break;
      case 4: written = testing_support::quoted_printable(run); break;
      case 5: written = "=?utf-8?Q?" + testing_support::quoted_printable(run) + "?="; break;
      case 6: written = testing_support::json_escaped(run); break;
      case 7: written = platform::base64(run); break;
      case 8: written = testing_support::base64url(run, false); break;
      case 9: written = testing_support::base64url(run, true); break;
      case 10:
      case 11: written = platform::base64(testing_support::utf16(run, form == 11)); break;
      default: {
        // At a character's boundary: each encoded word holds whole ones.
        std::size_t cut = 0;
        for (std::size_t at = 0; at < run.size(); at += model::utf8_step(std::string_view(run).substr(at)).length)
          if (at <= run.size() / 2) cut = at;
        written = testing_support::two_encoded_words(run, cut == 0 ? run.size() : cut, 'B');
        break;
      }
    }
    const std::string before = kBefore[below(std::size(kBefore))], after = kAfter[below(std::size(kAfter))];
    const std::string said = before + written + after;
    made.insert(said);
    const bool expected = reference_repeats(before + run + after, secret);
    (expected ? found : shown) += 1;
    EXPECT_EQ(repeats({said}, secret), expected) << said << " for " << secret;
  }
  // The generator's reach from its seed: this many distinct inputs, and
  // both outcomes many times.
  EXPECT_EQ(made.size(), 2995u);
  EXPECT_GT(found, 1000);
  EXPECT_GT(shown, 1000);
}
