#pragma once

// Folder names (modified UTF-7, RFC 3501 5.1.3), roles guessed from names,
// and UID sets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

// The display text of a folder name as the server sent it. Lenient: a shift
// sequence that does not decode is kept as it stood, and 8-bit bytes some
// servers send are read as UTF-8 (U+FFFD where they are not). Never fails.
std::string decode_folder_name(std::string_view name);

// The hierarchy delimiter by which the folder list cut the listed `path`
// down to its display `name` (the part after the path's last delimiter,
// decoded), found again from the two: none when the name stands for the
// whole path. Servers differ ("/", ".", others), and the store keeps only
// the path and the name.
std::optional<char> hierarchy_delimiter(std::string_view path, std::string_view name);

// "inbox", "sent", "drafts", "trash", "junk", "archive" or "custom", from the
// whole name compared ignoring ASCII case. Never fails.
std::string role_from_name(std::string_view name);

// The role a special-use attribute (RFC 6154) gives, or "" for none.
std::string role_from_attributes(const std::vector<std::string>& attributes);

// UIDs joined by "," in the order given, no ranges: 1,5,3.
std::string uid_set(const std::vector<std::uint32_t>& uids);

}  // namespace imap
