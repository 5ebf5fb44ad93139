/*
 * Answers the page's questions about the running program: its version, the desktop font's family
 * and lightness, the schema version, the data directory and the cipher version. The font setting
 * comes from running gsettings as a child process whose stdout is piped and read against a
 * deadline. read_desktop_font_early can start that read on a thread of its own, and the next
 * app_info takes that future under a mutex; later calls run gsettings again. parse_desktop_font
 * turns the raw setting into a family name and a light flag. app_info reads the font before it
 * takes the database lock.
 */
#include "commands/app_info.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/user_dirs.hpp"
#include "store/store.hpp"
#include "version.hpp"

// Passed to posix_spawnp so that gsettings inherits this process's environment.
extern char** environ;

namespace commands {
namespace {

// The style words of the desktop's font-name syntax, with the light ones.
constexpr std::array<std::string_view, 21> style_words = {
    "thin",      "book",     "bold",       "light",      "black",       "heavy",          "normal",
    "medium",    "italic",   "regular",    "oblique",    "expanded",    "semi-bold",      "demi-bold",
    "condensed", "semi-light", "ultra-bold", "ultra-light", "semi-condensed", "ultra-heavy", "extra-light",
};

// Counts "thin" and every style word containing "light" (light, semi-light, ultra-light,
// extra-light) as light; "book" and the rest are not.
bool is_light(std::string_view word) { return word == "thin" || word.find("light") != std::string_view::npos; }

// Digits with at most one dot: "10" and "10.5" pass; "", ".", "1.2.3" and "10pt" are refused.
bool is_decimal_number(std::string_view word) {
  std::size_t digits = 0, dots = 0;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++dots;
    } else {
      return false;
    }
  }
  return digits > 0 && dots <= 1;
}

// Splits on Unicode white space one scalar at a time and copies each scalar's bytes unchanged, so
// runs of spaces make no empty words: "  Cantarell  11 " gives ["Cantarell", "11"].
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = model::next_scalar(text, pos);
    if (model::is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// How long gsettings may take before the child is killed.
constexpr auto gsettings_limit = std::chrono::seconds(2);

// Guards early_font, which read_desktop_font_early fills and current_font_setting moves out,
// possibly from different threads.
std::mutex early_font_mutex;
std::future<std::string> early_font;  // valid until the first app_info takes it

// The future is moved out under the lock, so only one caller ever gets it. get() runs after the
// lock is released, so a slow gsettings never blocks read_desktop_font_early. With no early
// reading, gsettings runs on the calling thread.
std::string current_font_setting() {
  std::future<std::string> early;
  {
    std::lock_guard lock(early_font_mutex);
    early = std::move(early_font);
  }
  return early.valid() ? early.get() : desktop_font_setting();
}

}  // namespace

// "'Source Sans Pro Light 10'" is trimmed and unquoted to words [Source, Sans, Pro, Light, 10];
// "10" is dropped as the size, "light" is a style word and sets light before it is removed, and
// "pro" is not a style word, so the family is "Source Sans Pro".
DesktopFont parse_desktop_font(std::string_view setting) {
  std::string_view text = model::trim_unicode_space(setting);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  std::vector<std::string> words = words_of(text);
  if (!words.empty() && is_decimal_number(words.back())) words.pop_back();
  DesktopFont font;
  if (words.empty()) return font;
  // The loop stops at one word, so "Medium 11" keeps "Medium" as its family. Words are lower-cased
  // before they are compared, so "Bold Italic" matches both style words.
  while (words.size() > 1) {
    std::string last = model::ascii_lower(words.back());
    if (std::find(style_words.begin(), style_words.end(), last) == style_words.end()) break;
    if (is_light(last)) font.light = true;
    words.pop_back();
  }
  // The words are rejoined with single spaces, and then every scalar other than a space, a hyphen
  // or a GLib alphanumeric is dropped: "Noto Sans, 10" gives "Noto Sans".
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
  for (std::size_t pos = 0; pos < joined.size();) {
    std::size_t start = pos;
    char32_t c = model::next_scalar(joined, pos);
    if (c == ' ' || c == '-' || g_unichar_isalnum(static_cast<gunichar>(c)))
      font.family.append(joined, start, pos - start);
  }
  return font;
}

std::string desktop_font_setting() {
  int out[2];
  // Both pipe ends are close-on-exec. The dup2 onto stdout leaves that flag off the copy, so only
  // stdout stays open in the child, and stderr goes to /dev/null.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("gsettings"), const_cast<char*>("get"),
                  const_cast<char*>("org.gnome.desktop.interface"), const_cast<char*>("font-name"), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and runs no shell. The parent closes its write end straight after
  // the spawn, so a read sees end of file once the child exits.
  int rc = ::posix_spawnp(&pid, "gsettings", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  if (rc == 0) {
    // Each poll waits only for the time left before the deadline. EINTR retries with the remainder
    // worked out again, and a timeout kills the child.
    auto deadline = std::chrono::steady_clock::now() + gsettings_limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        break;
      }
      pollfd p{out[0], POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (ready == 0) ::kill(pid, SIGKILL);
        break;
      }
      char buffer[4096];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Stops at end of file, on a read error, or once the output has passed 65536 bytes. The
      // check comes before the append, so the output ends at most one 4096-byte buffer beyond
      // that.
      if (n <= 0 || output.size() > 65536) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Reaps the child on every path, whether it was killed or not, and retries when a signal
    // interrupts the wait, so no zombie is left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(out[0]);
  return model::valid_utf8(output);
}

// Does nothing while an unclaimed reading is still pending. std::async with launch::async starts
// its thread at once, or throws system_error.
void read_desktop_font_early() {
  std::lock_guard lock(early_font_mutex);
  if (early_font.valid()) return;
  try {
    early_font = std::async(std::launch::async, desktop_font_setting);
  } catch (const std::system_error&) {
    // No thread to spare: app_info reads the setting itself.
  }
}

// The font is read before db::lock, so a wait on gsettings never holds the database lock. If the
// data directory or the cipher version cannot be read, those fields keep their defaults; an Error
// from schema_version propagates.
AppInfo app_info(AppState& state) {
  DesktopFont font = parse_desktop_font(current_font_setting());
  AppInfo info;
  info.version = quillmere::version;
  info.system_font = std::move(font.family);
  info.system_font_light = font.light;
  db::Guard guard = db::lock(state);
  info.schema_version = store::schema_version(*guard);
  try {
    info.data_dir = model::valid_utf8(platform::data_dir().string());
  } catch (const Error&) {
  }
  try {
    db::Statement cipher = guard->prepare("PRAGMA cipher_version");
    if (cipher.step()) info.cipher = cipher.text(0);
  } catch (const Error&) {
  }
  return info;
}

}  // namespace commands
