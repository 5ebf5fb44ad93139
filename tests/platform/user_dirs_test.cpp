/*
 * Checks how the download folder is found: download_dir_entry reads one entry out of the text of a
 * user-dirs file against a given home, and save_folder picks a folder from the environment. The
 * first test runs a table of file texts through the parser. The second builds a temporary home and
 * config folder, sets HOME and XDG_CONFIG_HOME through ScopedEnv, and adds the file and the folder
 * step by step.
 */
#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Leading blanks and a CRLF ending still count, and a later entry replaces an earlier one. A bare
// relative path, an unquoted value, "$HOMEWORK", a commented line, other keys and empty text all
// give no folder.
TEST(UserDirs, TheDownloadEntryOfUserDirs) {
  const fs::path home = "/home/ann";
  struct Case {
    std::string text;
    std::optional<fs::path> folder;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9" "chargements\"\r\n",
       home / "T\xC3\xA9l\xC3\xA9" "chargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/shared files\"\n", fs::path("/srv/shared files")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\"\"\n", home / "a \"b\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},  // turned off: the home folder
      {"XDG_DOWNLOAD_DIR=\"$HOME/First\"\nXDG_DOWNLOAD_DIR=\"$HOME/Second\"\n", home / "Second"},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A nullopt expectation means the text names no usable download folder.
    EXPECT_EQ(platform::download_dir_entry(c.text, home), c.folder);
  }
}

TEST(UserDirs, SaveFolderIsTheDownloadFolderWhenItExistsElseHome) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv home("HOME", dir.path().string());
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  // There is no user-dirs.dirs yet, so the save folder falls back to HOME itself.
  EXPECT_EQ(platform::save_folder(), dir.path());  // no user-dirs.dirs
  fs::create_directories(dir.path() / "config");
  std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  // The entry names HOME/Downloads, but the folder does not exist yet, so HOME is still used.
  EXPECT_EQ(platform::save_folder(), dir.path());  // named, but not made
  fs::create_directories(dir.path() / "Downloads");
  EXPECT_EQ(platform::save_folder(), dir.path() / "Downloads");
  {
    // Without XDG_CONFIG_HOME the file is looked for under HOME.
    testing_support::ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
    // The file sits in dir/config rather than under HOME, so it is not found and HOME is used
    // again.
    EXPECT_EQ(platform::save_folder(), dir.path());
  }
  testing_support::ScopedEnv no_home("HOME", std::nullopt);
  // With HOME unset there is neither a base for "$HOME" nor a fallback, so no folder is given.
  EXPECT_EQ(platform::save_folder(), std::nullopt);
}

}  // namespace
