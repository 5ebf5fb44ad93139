/*
 * Checks the autostart entry. quote_exec_argument quotes a program path for the Exec line,
 * entry_text builds the whole desktop file around it, and apply writes or removes that file in the
 * autostart folder under the config home. Quoting is checked against exact expected strings and
 * also by reading the entry back with GLib's desktop-entry reader and shell parser. The apply
 * tests use a fixture that points HOME and XDG_CONFIG_HOME at a temporary folder and unsets
 * APPIMAGE. As a result, the entry names the running test binary unless a test sets that variable.
 */
#include "autostart/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The /proc/self/exe link resolves to the running binary, which apply writes when APPIMAGE is
// unset or empty.
std::string this_executable() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(AutostartQuoting, EscapesTheFourSpecialCharactersAndDoublesPercent) {
  struct Case {
    const char* path;
    const char* quoted;
    // The two lines as written: both are string values, whose own escaping
    // doubles every backslash (after the quoting, in Exec).
    const char* try_exec;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/quillmere", R"("/usr/bin/quillmere")", "/usr/bin/quillmere", R"("/usr/bin/quillmere")"},
      {"/opt/my apps/quillmere", R"("/opt/my apps/quillmere")", "/opt/my apps/quillmere",
       R"("/opt/my apps/quillmere")"},
      {"/home/a$b/q", R"("/home/a\$b/q")", "/home/a$b/q", R"("/home/a\\$b/q")"},
      {"/home/a`id`/q", R"("/home/a\`id\`/q")", "/home/a`id`/q", R"("/home/a\\`id\\`/q")"},
      {"/home/say \"hi\"/q", R"("/home/say \"hi\"/q")", "/home/say \"hi\"/q", R"("/home/say \\"hi\\"/q")"},
      {"/home/back\\slash/q", R"("/home/back\\slash/q")", R"(/home/back\\slash/q)", R"("/home/back\\\\slash/q")"},
      {"/home/100%/q", R"("/home/100%%/q")", "/home/100%/q", R"("/home/100%%/q")"},
      {"/home/'single'/é/q", R"("/home/'single'/é/q")", "/home/'single'/é/q", R"("/home/'single'/é/q")"},
      {" /lead/q", R"(" /lead/q")", R"(\s/lead/q)", R"(" /lead/q")"},
      {"", R"("")", "", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(autostart::quote_exec_argument(c.path), c.quoted);
    const std::string text = autostart::entry_text(c.path);
    // The newline on each side makes the whole line match, not just a prefix of a longer value.
    EXPECT_NE(text.find(std::string("\nTryExec=") + c.try_exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\nExec=") + c.exec + " --hidden\n"), std::string::npos) << text;
  }
}

// GLib's reader, as the desktop's session starts autostart entries with it:
// the entry loads and names the program at its real path.
TEST(AutostartQuoting, TheDesktopReadsTheProgramPathBack) {
  TempDir dir;
  // Adds names the table lacks: a doubled backslash, a semicolon and a trailing backslash. For
  // each one, the parsed command must be exactly the program path and --hidden.
  for (const char* folder : {"plain", "my apps", "a$b", "a`id`", "say \"hi\"", "back\\slash", "two\\\\back",
                             "semi;colon", "it's", "trail\\"}) {
    SCOPED_TRACE(folder);
    const fs::path program = dir.path() / folder / "quillmere";
    fs::create_directories(program.parent_path());
    { std::ofstream(program) << "#!/bin/sh\n"; }
    // The program exists and is executable, since the entry names it in TryExec.
    fs::permissions(program, fs::perms::owner_all);
    const fs::path entry = dir.path() / "quillmere.desktop";
    { std::ofstream(entry, std::ios::trunc) << autostart::entry_text(program.string()); }

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << autostart::entry_text(program.string());
    GError* error = nullptr;
    gchar** argv = nullptr;
    // The command line from the loaded entry is split by shell rules; argv and info are freed at
    // the end of each pass.
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, &error));
    EXPECT_EQ(g_strv_length(argv), 2u);
    EXPECT_EQ(std::string(argv[0]), program.string());
    EXPECT_EQ(std::string(argv[1]), "--hidden");
    g_strfreev(argv);
    g_object_unref(info);
  }
}

TEST(AutostartQuoting, EntryIsExactlyTheNineLines) {
  // The lines come in a fixed order. With a space in the path, TryExec holds it raw while Exec
  // quotes it.
  EXPECT_EQ(autostart::entry_text("/a b/q"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillmere\n"
            "Comment=Check for new mail in the background\n"
            "TryExec=/a b/q\n"
            "Exec=\"/a b/q\" --hidden\n"
            "Icon=quillmere\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// home is declared before the ScopedEnv members, so the variables are set from an existing
// temporary folder; entry() is where apply writes when XDG_CONFIG_HOME is set.
class AutostartApply : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  ScopedEnv image_env{"APPIMAGE", std::nullopt};
  fs::path entry() const { return home.path() / "config" / "autostart" / "quillmere.desktop"; }

  // apply reports failures on standard error instead of throwing, so the text is captured and
  // returned for the tests to compare.
  std::string apply_capturing_stderr(bool enabled) {
    testing::internal::CaptureStderr();
    autostart::apply(enabled);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(AutostartApply, WritesTheRunningExecutableThenRemovesItQuietly) {
  // Enabling writes exactly entry_text for the running binary and prints nothing.
  EXPECT_EQ(apply_capturing_stderr(true), "");
  EXPECT_EQ(read_file(entry()), autostart::entry_text(this_executable()));
  // No temporary file is left beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);

  EXPECT_EQ(apply_capturing_stderr(false), "");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(apply_capturing_stderr(false), "");  // disabling with no entry says nothing
}

TEST_F(AutostartApply, EmptyConfigHomeFallsBackToHomeConfig) {
  // An empty XDG_CONFIG_HOME counts as unset, so the entry goes under HOME/.config.
  ScopedEnv empty("XDG_CONFIG_HOME", "");
  autostart::apply(true);
  EXPECT_TRUE(fs::exists(home.path() / ".config" / "autostart" / "quillmere.desktop"));
}

TEST_F(AutostartApply, NoConfigHomeAndNoHomeDoesNothing) {
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  // With neither variable set, nothing is written and no message is printed.
  EXPECT_EQ(apply_capturing_stderr(true), "");
  EXPECT_FALSE(fs::exists(home.path() / ".config"));
}

TEST_F(AutostartApply, AppImagePathIsUsedAndAnEmptyOneCountsAsAbsent) {
  {
    // A non-empty APPIMAGE path is written instead of the running binary, and an empty one is
    // ignored.
    ScopedEnv image("APPIMAGE", "/opt/Quill mere.AppImage");
    autostart::apply(true);
    EXPECT_EQ(read_file(entry()), autostart::entry_text("/opt/Quill mere.AppImage"));
  }
  {
    ScopedEnv image("APPIMAGE", "");
    autostart::apply(true);
    EXPECT_EQ(read_file(entry()), autostart::entry_text(this_executable()));
  }
}

TEST_F(AutostartApply, SameContentIsNotWrittenAgainButADifferentOneIsReplaced) {
  autostart::apply(true);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // The modification time is set a day back: writing the same content again must leave it
  // unchanged, while different content is replaced.
  fs::last_write_time(entry(), old_time);
  autostart::apply(true);
  EXPECT_EQ(fs::last_write_time(entry()), old_time);

  { std::ofstream(entry(), std::ios::trunc) << "[Desktop Entry]\nExec=/old/place\n"; }
  autostart::apply(true);
  EXPECT_EQ(read_file(entry()), autostart::entry_text(this_executable()));
}

TEST_F(AutostartApply, ControlCharacterInThePathWritesNoEntry) {
  // A newline, carriage return, tab or DEL each stops the write with a single message naming the
  // entry, and no file is created.
  for (const char* path : {"/opt/q\nExec=/bin/evil", "/opt/q\rx", "/opt/q\tx", "/opt/q\x7fx"}) {
    SCOPED_TRACE(path);
    ScopedEnv image("APPIMAGE", path);
    const std::string err = apply_capturing_stderr(true);
    EXPECT_EQ(err, "Could not update " + entry().string() + ": the program path holds a control character\n");
    EXPECT_FALSE(fs::exists(entry()));
  }
}

TEST_F(AutostartApply, UnwritableFolderIsOneLineOnStandardError) {
  // A file where the folder should be fails even for root.
  fs::create_directories(home.path() / "config");
  { std::ofstream(home.path() / "config" / "autostart") << "not a folder"; }
  const std::string err = apply_capturing_stderr(true);
  // rfind from position 0 checks the prefix only, and the single newline shows the failure is
  // reported on exactly one line.
  EXPECT_EQ(err.rfind("Could not update " + entry().string() + ": ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
