#pragma once

#include <optional>
#include <string>
#include <string_view>

// What kind of copy of Quillmere is running and on which system, from the
// environment alone. Computed afresh on every call; never fails.
namespace stats {

// The processor architecture this program was built for.
inline constexpr const char* arch = "x86_64";

struct System {
  // "appimage", "flatpak", "deb", "rpm" or "other".
  std::string package_kind;
  // The distribution and its major version ("ubuntu-24"), the distribution
  // alone ("arch"), or "other".
  std::string os;
};

// What the os-release text says.
struct Description {
  std::string os;
  // The cleaned identifier, one blank and the lower-cased ID_LIKE value;
  // only used to tell "deb" from "rpm".
  std::string distribution_words;
};

// Reads the os-release text: the first line "KEY=value" of each key counts,
// without any shell-style unquoting beyond trimming double quotes.
Description describe(std::string_view os_release);

// What the package kind is decided from.
struct Surroundings {
  bool appimage_set = false;      // APPIMAGE is in the environment, even empty
  bool flatpak_info = false;      // "/.flatpak-info" exists
  std::optional<std::string> executable;  // the running program's path, if known
  std::string distribution_words;
};

std::string package_kind(const Surroundings& around);

// Both answers for this process, from "/etc/os-release", the environment and
// "/proc/self/exe".
System system();

}  // namespace stats
