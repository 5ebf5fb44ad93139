/*
 * Finds the program's per-user folders from the XDG environment variables, treating a value that
 * does not start with "/" as unset. absolute_env feeds base, which falls back to HOME plus a fixed
 * subfolder and throws when both are missing; data_dir, cache_dir and runtime_dir then append
 * app_id. save_folder reads user-dirs.dirs from the config folder, hands its text and HOME to
 * download_dir_entry, and falls back to HOME when that entry is not an existing directory.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <optional>

#include "error/error.hpp"

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the "/" test too, so it counts as unset.
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path base(const char* variable, const char* under_home) {
  if (auto dir = absolute_env(variable)) return *dir;
  if (auto home = absolute_env("HOME")) return *home / under_home;
  throw Error("Could not find the home folder: neither " + std::string(variable) + " nor HOME is set.");
}

}  // namespace

std::optional<std::filesystem::path> download_dir_entry(std::string_view text, const std::filesystem::path& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without "\n" leaves the rest empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t start = line.find_first_not_of(" \t");
    // Blank lines are skipped and keep any entry already found.
    if (start == std::string_view::npos) continue;
    line = line.substr(start);
    if (!line.starts_with(key)) continue;
    std::string_view value = line.substr(key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
    // The value is written in double quotes, with \ before " \ $ and `.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
      // A malformed entry after a good one clears it, since the last entry decides.
      found.reset();
      continue;
    }
    value = value.substr(1, value.size() - 2);
    std::string path;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash drops itself and keeps the next character; a trailing lone backslash is kept
      // as is.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      path += value[i];
    }
    // The last entry counts, as for the shell that reads the file.
    if (value == "$HOME")
      found = home;
    else if (value.starts_with("$HOME/"))
      found = home / std::filesystem::path(path.substr(5)).relative_path();
    else if (path.starts_with("/"))
      found = std::filesystem::path(path);
    else
      found.reset();
  }
  return found;
}

std::optional<std::filesystem::path> save_folder() {
  const std::optional<std::filesystem::path> home = absolute_env("HOME");
  std::optional<std::filesystem::path> config = absolute_env("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  std::error_code ec;
  if (config && home) {
    std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
    // A missing file leaves the stream failed and the text empty, so no entry is found.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Passing ec stops is_directory from throwing; an error counts as not a directory.
    if (auto downloads = download_dir_entry(text, *home); downloads && std::filesystem::is_directory(*downloads, ec))
      return downloads;
  }
  if (home && std::filesystem::is_directory(*home, ec)) return home;
  return std::nullopt;
}

std::filesystem::path data_dir() { return base("XDG_DATA_HOME", ".local/share") / app_id; }
std::filesystem::path cache_dir() { return base("XDG_CACHE_HOME", ".cache") / app_id; }
std::filesystem::path runtime_dir() {
  // A relative or unset XDG_RUNTIME_DIR falls back to cache_dir, which can throw.
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return *dir / app_id;
  return cache_dir();
}

}  // namespace platform
