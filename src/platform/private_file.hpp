#pragma once

#include <filesystem>
#include <span>

namespace platform {

// Writes `bytes` to `file`, readable by the owner only: every directory of
// `directory` that does not exist yet is created with mode 0700 (exactly,
// whatever the file-creation mask), the file gets mode 0600 and only the new
// bytes. `file` must lie directly in `directory`. Directories that already
// existed keep their permissions. Links are refused: `directory` itself must
// not be a symbolic link, and `file` must be neither a symbolic link nor a
// hard link to another name, nor anything but a regular file.
// Throws Error with the operating system's text; directories made so far
// stay.
void write_private(const std::filesystem::path& directory, const std::filesystem::path& file,
                   std::span<const unsigned char> bytes);

}  // namespace platform
