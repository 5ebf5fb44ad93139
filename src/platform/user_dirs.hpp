#pragma once

#include <filesystem>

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

}  // namespace platform
