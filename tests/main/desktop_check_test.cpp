// What a newcomer's machine gets from `make run`: what it says before it
// builds anything when the session lacks what the program needs (a display, a
// session bus, a Secret Service), and the fonts its set-up installs.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/keyring_session.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace {

// Runs the check with the test's own environment, less the variables named
// in `unset`, with the assignments of `set` ("NAME=value ..."); standard
// error is read with standard output.
testing_support::CommandRun run_check(const std::string& unset, const std::string& set) {
  std::string command = "cd " QM_SOURCE_DIR " && env";
  std::size_t start = 0;
  while (start < unset.size()) {
    std::size_t end = unset.find(' ', start);
    if (end == std::string::npos) end = unset.size();
    if (end > start) command += " -u " + unset.substr(start, end - start);
    start = end + 1;
  }
  return testing_support::run_shell_command(command + " " + set + " sh scripts/desktop_check.sh 2>&1");
}

const std::string no_display =
    "Quillmere needs a display for its window: run make run from a terminal of your desktop session, or name the "
    "X display, as in: DISPLAY=:0 make run\n";
const std::string no_bus =
    "Quillmere needs a session bus with an unlocked keyring, which keeps its database key; start both for it with: "
    "dbus-run-session -- sh scripts/with_keyring.sh make run\n";
const std::string no_secret_service =
    "Quillmere needs a Secret Service (such as gnome-keyring) on the session bus to keep its database key, and this "
    "session has none; start a session with an unlocked keyring with: dbus-run-session -- sh "
    "scripts/with_keyring.sh make run\n";

TEST(DesktopCheck, SaysWhatIsMissingAndTheLineThatProvidesIt) {
  testing_support::TempDir runtime;  // holds no bus socket
  const std::string no_runtime_bus = " XDG_RUNTIME_DIR=" + runtime.path().string();
  struct Case {
    const char* what;
    std::string unset;
    std::string set;
    std::string out;
  };
  const Case cases[] = {
      {"no display at all", "DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS", no_runtime_bus, no_display},
      {"an empty display", "WAYLAND_DISPLAY", "DISPLAY=", no_display},
      {"no session bus", "WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS", "DISPLAY=:97" + no_runtime_bus, no_bus},
      {"Wayland, no session bus", "DISPLAY DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY=wayland-0" + no_runtime_bus,
       no_bus},
      {"a bus address that leads nowhere", "",
       "DISPLAY=:97 DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.file("gone"), no_bus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::CommandRun run = run_check(c.unset, c.set);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(DesktopCheck, ABusWithAndWithoutTheSecretService) {
  auto& session = testing_support::KeyringSession::get();
  const std::string on_the_bus = "DISPLAY=:97 DBUS_SESSION_BUS_ADDRESS=" + session.bus_address();
  testing_support::CommandRun run = run_check("", on_the_bus);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  {
    testing_support::KeyringOutage outage;  // the bus stays; nothing can be started in its place
    run = run_check("", on_the_bus);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, no_secret_service);
  }
}

// The packages scripts/setup.sh installs: the words of its PACKAGES list.
std::set<std::string> setup_packages() {
  std::ifstream file(QM_SOURCE_DIR "/scripts/setup.sh");
  std::stringstream text;
  text << file.rdbuf();
  const std::string script = text.str();
  const std::string opening = "PACKAGES=\"";
  const std::size_t start = script.find(opening);
  if (start == std::string::npos) return {};
  const std::size_t end = script.find('"', start + opening.size());
  std::istringstream words(script.substr(start + opening.size(), end - start - opening.size()));
  std::set<std::string> packages;
  for (std::string word; words >> word;) packages.insert(word);
  return packages;
}

// The font files fontconfig lists for `pattern`, as fc-list does, asked in
// this process: one font configuration read for every sample.
std::set<std::string> font_files(const std::string& pattern) {
  std::set<std::string> files;
  FcPattern* query = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = query && objects ? FcFontList(nullptr, query, objects) : nullptr;
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
      files.insert(reinterpret_cast<const char*>(file));
  }
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  if (query) FcPatternDestroy(query);
  return files;
}

// Mail in any of the scripts the tests carry is drawn with real letters, not
// boxes, once the set-up has run on a fresh machine: for each, fontconfig
// has a font with every sample character, and one such font comes from a
// package the set-up script installs (whatever else happens to be on this
// machine does not count). The packages' files are listed once, and no
// program runs per sample or per font, so the time does not grow with the
// fonts installed.
TEST(SetUp, InstallsAFontForEveryScriptTheTestsUse) {
  const std::set<std::string> installed = setup_packages();
  ASSERT_FALSE(installed.empty());
  std::string listing = "dpkg-query -L";
  for (const std::string& package : installed) listing += " " + package;
  // A package the set-up lists but this machine lacks is named on standard
  // error and contributes no file.
  std::istringstream listed(testing_support::run_shell_command(listing + " 2>/dev/null").out);
  std::set<std::string> setup_files;
  for (std::string file; std::getline(listed, file);) setup_files.insert(file);
  ASSERT_FALSE(setup_files.empty()) << listing;
  struct Case {
    const char* script;
    const char* pattern;  // a fontconfig pattern: the sample characters, in hex
  };
  const Case cases[] = {
      {"Japanese (kana and kanji)", ":charset=3042 30c6 65e5 672c"},
      {"Chinese", ":charset=4e2d 6587 4f8b"},
      {"Korean", ":charset=d55c ad6d c5b4"},
      {"colour emoji", ":charset=1f600 1f389 1f680:color=True"},
      {"Devanagari", ":charset=928 92e 938 94d"},
      {"Arabic", ":charset=645 631 62d 628 627"},
      {"Hebrew", ":charset=5e9 5dc 5d5 5dd"},
      {"Cyrillic", ":charset=41e 431 437 43e 440"},
      {"Greek", ":charset=395 3bb 3bb 3b7 3bd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    bool from_setup = false;
    std::string seen;
    for (const std::string& font : font_files(c.pattern)) {
      from_setup = from_setup || setup_files.count(font) > 0;
      seen += "\n  " + font;
    }
    EXPECT_TRUE(from_setup) << "no font from the set-up's packages; the fonts that cover it:" << seen;
  }
}

}  // namespace
