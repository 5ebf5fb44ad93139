/*
 * Tests the feed parsing in updates, which needs no network. numbers() reads a version as three
 * unsigned 32-bit parts, and read() combines a feed body with the running version and package kind
 * into an optional offer. to_json() writes an offer, and release_for() picks the platform entry of
 * a newer release. read() answers nullopt for any feed it cannot use, while release_for() throws
 * for a malformed feed and is empty when no newer entry for the platform exists.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updates/feed.hpp"

namespace {

using updates::Numbers;

// Used to build long runs of a multi-byte character, whose byte length in UTF-8 is twice the
// character count for "é".
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UpdateNumbers, ThreeUnsigned32BitNumbers) {
  // The text is trimmed of blanks, tabs and newlines, then of any number of lower-case v. Each
  // part may carry leading zeros or one '+', and must fit in 32 bits: 4294967295 does, 4294967296
  // does not. Upper-case V, inner blanks, a part count other than three, suffixes, empty parts,
  // minus signs and non-ASCII digits are refused.
  const std::pair<const char*, std::optional<Numbers>> cases[] = {
      {"0.1.12", Numbers{0, 1, 12}},
      {"  v0.1.13 ", Numbers{0, 1, 13}},
      {"vvv1.0.0", Numbers{1, 0, 0}},
      {"\t1.2.3\n", Numbers{1, 2, 3}},
      {"0.1.012", Numbers{0, 1, 12}},
      {"+1.+2.+3", Numbers{1, 2, 3}},
      {"4294967295.0.0", Numbers{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"v 1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.+.3", std::nullopt},
      {"1.2.٣", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(updates::numbers(text), expected);
  }
}

TEST(UpdateRead, OffersOnlyANewerVersionFromAReadableFeed) {
  using updates::Available;
  // 500 characters, so the cut to 300 is visible.
  const std::string notes500(500, 'n');
  struct Case {
    const char* name;
    std::string feed;
    std::string package;
    std::optional<Available> offer;
  };
  // All cases run against running version 0.1.12. The package kind decides how the update is
  // offered: appimage installs, deb and rpm are left to the system, and flatpak and other
  // download.
  const Case cases[] = {
      {"newer patch", R"({"version":"0.1.13","notes":"Fixes."})", "appimage", Available{"0.1.13", "Fixes.", "install", "appimage"}},
      {"newer minor, no notes", R"({"version":"0.2.0"})", "deb", Available{"0.2.0", "", "system", "deb"}},
      {"newer major", R"({"version":"1.0.0","notes":""})", "rpm", Available{"1.0.0", "", "system", "rpm"}},
      {"flatpak downloads", R"({"version":"1.0.0"})", "flatpak", Available{"1.0.0", "", "download", "flatpak"}},
      {"other downloads", R"({"version":"1.0.0"})", "other", Available{"1.0.0", "", "download", "other"}},
      {"blanks and v removed", R"({"version":"  vv0.1.13 "})", "other", Available{"0.1.13", "", "download", "other"}},
      {"white space around the object", " \n{\"version\":\"0.1.13\"}\n ", "other",
       Available{"0.1.13", "", "download", "other"}},
      {"other members ignored",
       R"({"version":"0.1.13","pub_date":"2026-01-01","platforms":{"linux-x86_64":{"url":"https://x","signature":"s"}}})",
       "other", Available{"0.1.13", "", "download", "other"}},
      {"control characters dropped", "{\"version\":\"0.1.13\",\"notes\":\"One\\nTwo\\r\\n\\tThree\\u0085\\u007f!\"}",
       "other", Available{"0.1.13", "OneTwoThree!", "download", "other"}},
      {"notes cut to 300 characters", R"({"version":"0.1.13","notes":")" + notes500 + "\"}", "other",
       Available{"0.1.13", std::string(300, 'n'), "download", "other"}},
      {"notes cut by characters, not bytes", R"({"version":"0.1.13","notes":")" + repeat("é", 301) + "\"}",
       "other", Available{"0.1.13", repeat("é", 300), "download", "other"}},
      {"equal version", R"({"version":"0.1.12"})", "appimage", std::nullopt},
      {"older version", R"({"version":"0.1.11"})", "appimage", std::nullopt},
      {"upper-case V", R"({"version":"V0.1.13"})", "appimage", std::nullopt},
      {"four numbers", R"({"version":"0.1.13.1"})", "appimage", std::nullopt},
      {"suffix", R"({"version":"0.1.13-beta"})", "appimage", std::nullopt},
      {"not JSON", "<html>maintenance</html>", "appimage", std::nullopt},
      {"no version", R"({"notes":"x"})", "appimage", std::nullopt},
      {"version not a string", R"({"version":13})", "appimage", std::nullopt},
      {"notes null", R"({"version":"0.1.13","notes":null})", "appimage", std::nullopt},
      {"notes a number", R"({"version":"0.1.13","notes":5})", "appimage", std::nullopt},
      {"an array", R"(["0.1.13"])", "appimage", std::nullopt},
      {"trailing garbage", R"({"version":"0.1.13"} x)", "appimage", std::nullopt},
      {"text after a NUL", std::string("{\"version\":\"0.1.13\"}\0 x", 23), "appimage", std::nullopt},
      {"a NUL after the object", std::string("{\"version\":\"0.1.13\"}\n\0", 22), "appimage", std::nullopt},
      {"a NUL before the object", std::string("\0{\"version\":\"0.1.13\"}", 21), "appimage", std::nullopt},
      {"version given twice", R"({"version":"0.1.11","version":"9.0.0"})", "appimage", std::nullopt},
      {"notes given twice", R"({"version":"0.1.13","notes":"a","notes":"b"})", "appimage", std::nullopt},
      {"a nested member given twice",
       R"({"version":"0.1.13","platforms":{"linux-x86_64":{"url":"https://a","url":"https://b"}}})", "appimage",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updates::read(c.feed, "0.1.12", c.package), c.offer);
  }
  // A current version that does not read gives no offer.
  EXPECT_EQ(updates::read(R"({"version":"9.9.9"})", "dev", "other"), std::nullopt);
}

TEST(UpdateRead, OfferJsonKeepsItsMemberOrder) {
  // Members come out in the order version, notes, how, package, with quotes in the notes escaped;
  // no offer is written as null.
  EXPECT_EQ(updates::to_json(updates::Available{"0.1.13", "Fixes \"quoted\".", "install", "appimage"}),
            R"({"version":"0.1.13","notes":"Fixes \"quoted\".","how":"install","package":"appimage"})");
  EXPECT_EQ(updates::to_json(std::nullopt), "null");
}

TEST(UpdateRelease, ThePlatformEntryOfANewerRelease) {
  const std::string feed =
      R"({"version":"0.2.0","pub_date":"2026-03-01T10:00:00Z","platforms":{)"
      R"("linux-x86_64":{"url":"https://example.org/Q.AppImage","signature":"c2ln"},)"
      R"("linux-aarch64":{"url":"https://example.org/Q-arm.AppImage","signature":"YXJt"}}})";
  // release_for returns the version, URL and signature of the named platform's entry when the
  // feed's version is newer than the given one.
  auto release = updates::release_for(feed, "0.1.12", "linux-x86_64");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->url, "https://example.org/Q.AppImage");
  EXPECT_EQ(release->signature, "c2ln");
  // An equal version, a platform not listed, or no platforms at all give an empty result rather
  // than an error.
  EXPECT_FALSE(updates::release_for(feed, "0.2.0", "linux-x86_64"));
  EXPECT_FALSE(updates::release_for(feed, "0.1.12", "windows-x86_64"));
  EXPECT_FALSE(updates::release_for(R"({"version":"0.2.0"})", "0.1.12", "linux-x86_64"));

  // A feed that is malformed, rather than merely unhelpful, throws. That covers platforms that are
  // not an object, an entry that is not an object, a missing signature, a url that is not a
  // string, a repeated version, and text that is not JSON.
  for (const char* broken : {R"({"version":"0.2.0","platforms":[]})",
                             R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://x"}})",
                             R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x"}}})",
                             R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
                             R"({"version":"0.2.0","version":"0.2.0"})", "not json"}) {
    SCOPED_TRACE(broken);
    try {
      updates::release_for(broken, "0.1.12", "linux-x86_64");
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "The update feed could not be read.");
    }
  }
}

}  // namespace
