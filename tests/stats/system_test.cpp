/*
 * Tests how the platform is described for usage statistics. describe turns os-release text into an
 * os label (identifier, plus "-" and the major version when there is one) and distribution_words
 * (identifier, a space, then the lower-cased ID_LIKE). package_kind maps a Surroundings value to
 * "appimage", "flatpak", "deb", "rpm" or "other", and system() combines both from the real
 * environment. Each table row runs under SCOPED_TRACE so that a failure names its case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "stats/system.hpp"

namespace {

// One row: a trace name, the os-release text, and the expected os and distribution_words.
struct DescribeCase {
  const char* name;
  std::string os_release;
  std::string os;
  std::string words;
};

TEST(Describe, ReadsTheFirstPlainLineOfEachKey) {
  // A line matches only when it begins exactly with the key and "=", and the first match counts.
  // Values are trimmed and unquoted, the identifier keeps only lowercase letters and digits up to
  // 24 characters, and an empty result gives "other". The version is cut to 8 characters and then
  // to the part before the first dot: "2024.1.15-beta" becomes "2024.1.1", then "2024", while ".5"
  // leaves nothing, so no suffix is added.
  const DescribeCase cases[] = {
      {"ubuntu with a quoted version", "NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"24.04\"\nID_LIKE=debian\n", "ubuntu-24",
       "ubuntu debian"},
      {"quoted identifier is lower-cased", "ID=\"Fedora\"\nVERSION_ID=40\n", "fedora-40", "fedora "},
      {"no version", "ID=arch\n", "arch", "arch "},
      {"no ID line", "VERSION_ID=12\n", "other", " "},
      {"empty ID", "ID=\nVERSION_ID=12\n", "other", " "},
      {"only quotes", "ID=\"\"\n", "other", " "},
      {"single quotes are dropped by the filter", "ID='debian'\nVERSION_ID='12'\n", "debian-12", "debian "},
      {"underscore and blank dropped", "ID=my_distro 2\n", "mydistro2", "mydistro2 "},
      {"identifier cut to 24", "ID=abcdefghijklmnopqrstuvwxyz0123\n", "abcdefghijklmnopqrstuvwx",
       "abcdefghijklmnopqrstuvwx "},
      {"version cut to 8", "ID=x\nVERSION_ID=2024.1.15-beta\n", "x-2024", "x "},
      {"version without major", "ID=x\nVERSION_ID=.5\n", "x", "x "},
      {"indented line not found", "  ID=debian\n", "other", " "},
      {"blank before = not found", "ID =debian\n", "other", " "},
      {"first of two lines counts", "ID=debian\nID=fedora\n", "debian", "debian "},
      {"carriage returns", "ID=debian\r\nVERSION_ID=\"12\"\r\nID_LIKE=\r\n", "debian-12", "debian "},
      {"white space around the value", "ID=  debian \t\nVERSION_ID= 12 \n", "debian-12", "debian "},
      {"comment lines never match", "#ID=fedora\nID=debian\n", "debian", "debian "},
      {"ID_LIKE lower-cased, not filtered", "ID=linuxmint\nID_LIKE=\"Ubuntu Debian\"\n", "linuxmint",
       "linuxmint ubuntu debian"},
      {"no line feed at the end", "ID=alpine\nVERSION_ID=3.19.1", "alpine-3", "alpine "},
      {"empty file", "", "other", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stats::Description d = stats::describe(c.os_release);
    EXPECT_EQ(d.os, c.os);
    EXPECT_EQ(d.distribution_words, c.words);
  }
}

// The rules apply in order: the AppImage flag, then the flatpak flag, then an executable under
// "/usr/" (not "/usrx") together with a Debian-family word gives deb, or an RPM-family word gives
// rpm. A Debian word wins even when RPM words come first, and no path means other.
TEST(PackageKind, FirstRuleThatAppliesWins) {
  struct Case {
    const char* name;
    stats::Surroundings around;
    const char* kind;
  };
  const Case cases[] = {
      {"APPIMAGE beats everything", {true, true, "/usr/bin/quillmere", "debian "}, "appimage"},
      {"flatpak beats /usr", {false, true, "/usr/bin/quillmere", "debian "}, "flatpak"},
      {"debian", {false, false, "/usr/bin/quillmere", "debian "}, "deb"},
      {"/usr/local counts", {false, false, "/usr/local/bin/quillmere", "debian "}, "deb"},
      {"mint like ubuntu", {false, false, "/usr/bin/q", "linuxmint ubuntu debian"}, "deb"},
      {"opensuse matches suse", {false, false, "/usr/bin/q", "opensuse-tumbleweed opensuse suse"}, "rpm"},
      {"rocky", {false, false, "/usr/bin/q", "rocky rhel centos fedora"}, "rpm"},
      {"deb wins over rpm words", {false, false, "/usr/bin/q", "odd fedora debian"}, "deb"},
      {"arch", {false, false, "/usr/bin/q", "arch "}, "other"},
      {"home folder", {false, false, "/home/ann/bin/quillmere", "debian "}, "other"},
      {"build folder", {false, false, "/tmp/build/quillmere", "fedora "}, "other"},
      {"/usr without the slash", {false, false, "/usrx/bin/q", "debian "}, "other"},
      {"no executable path", {false, false, std::nullopt, "debian "}, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stats::package_kind(c.around), c.kind);
  }
}

// An empty value still counts as set; the variable is removed again so the second call, and later
// tests, see none.
TEST(System, AnEmptyAppImageVariableStillMeansAppImage) {
  ::setenv("APPIMAGE", "", 1);
  stats::System with = stats::system();
  ::unsetenv("APPIMAGE");
  stats::System without = stats::system();
  EXPECT_EQ(with.package_kind, "appimage");
  // The test program lies in the build folder, outside /usr.
  EXPECT_EQ(without.package_kind, "other");
  // Only the package kind depends on the variable; the os label read from this machine is the same
  // in both calls.
  EXPECT_EQ(with.os, without.os);
  EXPECT_FALSE(with.os.empty());
}

}  // namespace
