#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The program's per-user directories, by the XDG base directory rules read
// from the environment at each call (a relative value counts as unset).
namespace platform {

// The identifier the program's directories are named after.
inline constexpr const char* app_id = "org.quillmere.app";

// $XDG_DATA_HOME (else $HOME/.local/share) joined with the identifier.
// Throws Error when neither variable gives an absolute path.
std::filesystem::path data_dir();
// $XDG_CACHE_HOME (else $HOME/.cache) joined with the identifier.
std::filesystem::path cache_dir();
// $XDG_RUNTIME_DIR (private to the user) joined with the identifier, else
// cache_dir(). Throws Error like cache_dir().
std::filesystem::path runtime_dir();

// Where a save dialog starts: the user's download folder as xdg-user-dirs
// names it (XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/.config/user-dirs.dirs) when that folder exists, else $HOME; none
// when neither is known. Read at each call.
std::optional<std::filesystem::path> save_folder();

// The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs text: "$HOME/..." is made
// relative to `home`, an absolute path is kept; none when the entry is
// missing or is neither form.
std::optional<std::filesystem::path> download_dir_entry(std::string_view user_dirs_text,
                                                        const std::filesystem::path& home);

}  // namespace platform
