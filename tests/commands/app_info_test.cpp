/*
 * Tests commands::parse_desktop_font and commands::app_info. A table of quoted font settings
 * checks how each is split into a family and a light-weight flag. Two fixture tests run app_info
 * against a temporary directory: one puts a scripted gsettings first on PATH and points
 * XDG_DATA_HOME into that directory, the other leaves gsettings unreachable. The second test also
 * fixes the fields that vary per machine, so the JSON form can be compared exactly.
 */
#include "commands/app_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "model/json_write.hpp"
#include "support/commands_fixture.hpp"

namespace {

TEST(DesktopFont, FamilyAndWeightFromTheSetting) {
  struct Case {
    const char* setting;
    const char* family;
    bool light;
  };
  // Light, Thin, Ultra-Light and Extra-Light are dropped from the family and set the flag.
  // Semi-Bold Italic and Ultra-Heavy are dropped without setting it, and Extra-Bold stays in the
  // family. A lone weight word is the family, and a size alone or an empty setting gives an empty
  // family. Quotes, semicolons, parentheses and anything after a comma are removed.
  const Case cases[] = {
      {"'Cantarell 11'\n", "Cantarell", false},
      {"'Source Sans Pro Light 10'", "Source Sans Pro", true},
      {"'Ubuntu Thin 11'", "Ubuntu", true},
      {"'Noto Sans Semi-Bold Italic 12'", "Noto Sans", false},
      {"'Ubuntu Ultra-Light 11'", "Ubuntu", true},
      {"'Inter Extra-Light 10'", "Inter", true},
      {"'Inter Ultra-Heavy 10'", "Inter", false},
      {"'Inter Extra-Bold 10'", "Inter Extra-Bold", false},
      {"'Bold 11'", "Bold", false},
      {"'Light 11'", "Light", false},
      {"'12'", "", false},
      {"", "", false},
      {"''", "", false},
      {"'Font's; Name 10'", "Fonts Name", false},
      {"'DejaVu Sans, Book 10.5'", "DejaVu Sans", false},
      {"'Noto Sans CJK JP 11'", "Noto Sans CJK JP", false},
      {"'思源黑体 (Web) 11'", "思源黑体 Web", false},
      {"  'Cantarell   Italic   11'  ", "Cantarell", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(commands::parse_desktop_font(c.setting), (commands::DesktopFont{c.family, c.light})) << c.setting;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The earlier value is kept so the destructor can put it back; setenv is called with overwrite
  // 1, so an existing value is replaced.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An unset variable is unset again rather than left as an empty string, so later tests see the
    // environment as it was.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

class AppInfoTest : public commands_test::CommandsTest {};

TEST_F(AppInfoTest, AnswersTheProgramTheDatabaseAndTheDesktopFont) {
  std::filesystem::create_directory(dir.path() / "bin");
  std::string script = (dir.path() / "bin" / "gsettings").string();
  // The script prints the setting only for that exact argument list, yet always writes to stderr
  // and exits with status 3. The expected font therefore shows that app_info uses stdout despite
  // the noise and the failing status.
  std::ofstream(script) << "#!/bin/sh\n[ \"$*\" = 'get org.gnome.desktop.interface font-name' ] && "
                           "echo \"'Ubuntu Thin 11'\"\necho oops >&2\nexit 3\n";
  // owner_all makes the script executable, and PATH below holds only this bin folder, so no other
  // gsettings can answer.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", (dir.path() / "bin").string());
  ScopedEnv data("XDG_DATA_HOME", dir.file("data"));

  AppInfo info = commands::app_info(state);
  EXPECT_EQ(info.version, "0.1.12");
  EXPECT_EQ(info.schema_version, store::schema_current);
  EXPECT_EQ(info.data_dir, dir.file("data") + "/org.quillmere.app");
  // Only the first two characters of the cipher are checked.
  EXPECT_EQ(info.cipher.substr(0, 2), "4.");
  EXPECT_EQ(info.system_font, "Ubuntu");
  EXPECT_TRUE(info.system_font_light);
}

TEST_F(AppInfoTest, WithoutGsettingsTheFontIsEmptyAndTheRestComplete) {
  // With PATH naming a folder that does not exist, no gsettings can be started.
  ScopedEnv path("PATH", "/nonexistent");
  AppInfo info = commands::app_info(state);
  EXPECT_EQ(info.system_font, "");
  EXPECT_FALSE(info.system_font_light);
  EXPECT_EQ(info.schema_version, store::schema_current);
  EXPECT_FALSE(info.cipher.empty());

  // Fixing cipher and data_dir makes the whole JSON string predictable; keys are camelCase, and an
  // empty font is still written.
  info.cipher = "4.6.1 community";
  info.data_dir = "/d";
  EXPECT_EQ(model::to_json(info), "{\"version\":\"0.1.12\",\"schemaVersion\":" + std::to_string(store::schema_current) +
                                      ",\"dataDir\":\"/d\",\"cipher\":\"4.6.1 community\",\"systemFont\":\"\","
                                      "\"systemFontLight\":false}");
}

}  // namespace
