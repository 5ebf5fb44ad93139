#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The update feed ("latest.json"): the newest release, its notes and, per
// platform, where its package is and the package's detached signature.
namespace updates {

// The three numbers of a version.
using Numbers = std::array<std::uint32_t, 3>;

// "1.2.3", also with white space around it and leading lower-case "v"s;
// each number an optional "+" and ASCII digits that fit 32 bits. Nothing for
// any other text.
std::optional<Numbers> numbers(std::string_view version);

// The update offer shown to the user.
struct Available {
  std::string version;   // the feed's version without blanks and leading "v"s
  std::string notes;     // without control characters, at most 300 characters
  std::string how;       // "install", "system" or "download"
  std::string package;   // the package kind
  bool operator==(const Available&) const = default;
};

// {"version","notes","how","package"} in that order, or "null".
std::string to_json(const std::optional<Available>& offer);

// How a copy of the given package kind is brought up to date.
std::string how_to_update(std::string_view package_kind);
// Whether the program may replace itself ("appimage", and the other
// systems' "dmg" and "exe").
bool updates_itself(std::string_view package_kind);

// The offer the feed makes to a copy of `current` version and package kind:
// nothing when the feed cannot be read (not a JSON object, `version` missing
// or not a string, `notes` not a string, any member given twice) or names no
// newer version.
std::optional<Available> read(std::string_view feed, std::string_view current, std::string_view package_kind);

// The package of one platform, as the updater reads it.
struct Release {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The release the feed names for `platform` when it is newer than
// `current`; nothing when it is not newer or has no entry for the platform.
// Throws Error "The update feed could not be read." for a feed `read` would
// refuse, or a platform entry without string `url` and `signature`.
std::optional<Release> release_for(std::string_view feed, std::string_view current, std::string_view platform);

}  // namespace updates
