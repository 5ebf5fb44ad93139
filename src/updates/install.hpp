#pragma once

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "updates/check.hpp"
#include "updates/feed.hpp"

struct AppState;

// Installing an update in place: only a copy that runs from an AppImage
// replaces itself. The package named by the feed for this platform is
// downloaded beside the running image, its minisign signature is checked
// against the release key, and only a package that passed is made
// executable, renamed over the image and started.
namespace updates {

inline constexpr std::string_view system_owned_text = "This copy of Quillmere is updated by your system, not by the app.";
inline constexpr std::string_view already_installing_text = "An update is already being installed.";
inline constexpr std::string_view up_to_date_text = "You already have the newest version.";
// Followed by the updater's own text.
inline constexpr std::string_view install_failed_prefix = "The update could not be installed: ";

// The trusted comment of a release's signature is signed with the package
// and must read "quillmere VERSION": a package signed for another version
// than the feed offers, or for one not newer than `running`, is refused, so
// whoever controls the feed's host cannot push an older signed release.
// Throws Error "The package's signature names no version.", "The package
// was signed for version {signed}, not {offered}." or "The package was
// signed for version {signed}, which is not newer than this one.".
void check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view running);

// Downloads the release to a new private file in `target`'s folder (HTTPS
// only, also for redirects; refused past `max_package` while it arrives),
// checks the signature and the version it was signed for, and only then makes the file executable (0755) and
// renames it over `target`. On any failure the new file is removed and
// `target` is left as it was. Throws Error with the updater's text.
void replace_with_release(const Endpoints& endpoints, const Release& release, const std::string& target);

// Releases the single-instance name (when there is one) and runs `program`
// in place of this process. Returns only by throwing Error when the program
// cannot be started.
[[noreturn]] void restart_into(const std::string& program, SingleInstance* instance);

// The command: refuses copies the system updates ("deb", "rpm", "flatpak",
// "other") without any request, refuses a second installation while one
// runs, and otherwise installs the feed's newer release and restarts into
// it; on success it does not return.
asio::awaitable<void> install_update(AppState& state);

}  // namespace updates
