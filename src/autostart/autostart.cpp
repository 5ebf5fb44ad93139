#include "autostart/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "model/text.hpp"

namespace autostart {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home) return fs::path(home) / ".config";
  return std::nullopt;
}

// The program the entry starts: the AppImage when running as one (an empty
// APPIMAGE names no file and counts as absent), else this executable.
std::optional<std::string> program_path() {
  const char* image = std::getenv("APPIMAGE");
  if (image && *image) return model::valid_utf8(image);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return model::valid_utf8(exe.native());
}

// A line feed in the path would start a new key of the entry (another Exec=
// line); no control character belongs in a path written there.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void report(const fs::path& entry, const std::string& reason) {
  std::fprintf(stderr, "Could not update %s: %s\n", entry.c_str(), reason.c_str());
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return out.str();
}

// Writes through a temporary file in the same folder and a rename, so a crash
// or a full disk never leaves a half-written entry behind.
std::error_code write_replacing(const fs::path& file, const std::string& content) {
  std::string name = file.filename().string();
  name.insert(0, 1, '.');
  name += '.';
  name += std::to_string(::getpid());
  const fs::path temp = file.parent_path() / name;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  std::size_t written = 0;
  int err = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return {err, std::generic_category()};
  }
  return {};
}

}  // namespace

std::string quote_exec_argument(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      out += "\\\\";
    else if (text[i] == ' ' && i == 0)
      out += "\\s";  // a leading blank would be read as space around the '='
    else
      out += text[i];
  }
  return out;
}

std::string entry_text(std::string_view program) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Quillmere\n";
  text += "Comment=Check for new mail in the background\n";
  text += "TryExec=" + string_value(program) + "\n";
  text += "Exec=" + string_value(quote_exec_argument(program)) + " --hidden\n";
  text += "Icon=quillmere\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

void apply(bool enabled) {
  const auto config = config_dir();
  if (!config) return;
  const fs::path entry = *config / "autostart" / "quillmere.desktop";

  if (!enabled) {
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) report(entry, std::strerror(errno));
    return;
  }

  const auto program = program_path();
  if (!program) return;
  if (has_control_character(*program)) {
    report(entry, "the program path holds a control character");
    return;
  }
  const std::string content = entry_text(*program);
  if (read_whole(entry) == content) return;

  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) {
    report(entry, ec.message());
    return;
  }
  ec = write_replacing(entry, content);
  if (ec) report(entry, ec.message());
}

}  // namespace autostart
