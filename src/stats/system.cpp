/*
 * Works out which kind of package is running and which distribution it runs on. system gathers the
 * raw facts (the os-release text, the APPIMAGE variable, the /.flatpak-info file and the
 * executable's path). describe turns the text into the os name and distribution words, and
 * package_kind decides from the Surroundings, so both can be called with made-up inputs.
 */
#include "stats/system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "model/text.hpp"

namespace stats {
namespace {

// The value of the first line that begins with exactly `key=`.
std::string lookup(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The key must be followed directly by "=", so looking up "ID" skips "ID_LIKE=debian", while
    // "ID=" with nothing after it still matches and gives an empty value.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      std::string_view value = model::trim_unicode_space(line.substr(key.size() + 1));
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      return model::unicode_lower(value);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string keep(std::string_view value, bool (*allowed)(char), std::size_t limit) {
  std::string out;
  for (char c : value) {
    // The limit counts kept characters, not characters read, so skipped ones do not use it up.
    if (out.size() == limit) break;
    if (allowed(c)) out.push_back(c);
  }
  return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::string read_os_release() {
  std::ifstream in("/etc/os-release", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Text whose valid_utf8 form differs from itself is treated as no file, which describe turns
  // into "other".
  if (in.bad() || model::valid_utf8(text) != text) return {};
  return text;
}

std::optional<std::string> executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink adds no terminating NUL and fills the whole buffer when the path may be cut short,
    // so a full buffer is retried at twice the size.
    if (static_cast<std::size_t>(n) < buf.size()) return model::valid_utf8(std::string_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Description describe(std::string_view os_release) {
  std::string id = keep(lookup(os_release, "ID"), [](char c) { return is_ascii_alnum(c) || c == '-'; }, 24);
  std::string version =
      keep(lookup(os_release, "VERSION_ID"), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }, 8);
  // Example: VERSION_ID="22.04" gives major "22", so ID=ubuntu yields "ubuntu-22"; a version with
  // nothing before its first dot leaves major empty and os is the id alone.
  std::string major = version.substr(0, version.find('.'));
  Description d;
  if (id.empty())
    d.os = "other";
  else if (major.empty())
    d.os = id;
  else
    d.os = id + "-" + major;
  d.distribution_words = id + " " + lookup(os_release, "ID_LIKE");
  return d;
}

std::string package_kind(const Surroundings& around) {
  if (around.appimage_set) return "appimage";
  if (around.flatpak_info) return "flatpak";
  // Only a program under /usr/ counts as a distribution package, after the APPIMAGE and flatpak
  // checks. Words match as substrings, and Debian-family names are tried before the RPM ones.
  if (around.executable && around.executable->starts_with("/usr/")) {
    const std::string& words = around.distribution_words;
    if (contains(words, "debian") || contains(words, "ubuntu")) return "deb";
    for (const char* family : {"fedora", "rhel", "suse", "centos"})
      if (contains(words, family)) return "rpm";
  }
  return "other";
}

System system() {
  Description d = describe(read_os_release());
  Surroundings around;
  around.appimage_set = std::getenv("APPIMAGE") != nullptr;
  struct stat st;
  around.flatpak_info = ::stat("/.flatpak-info", &st) == 0;
  around.executable = executable_path();
  around.distribution_words = d.distribution_words;
  return System{package_kind(around), d.os};
}

}  // namespace stats
