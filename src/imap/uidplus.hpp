#pragma once

// The response codes of the UIDPLUS extension (RFC 4315 3): where a copied,
// moved or appended message landed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace imap {

// [COPYUID validity source-set destination-set]: the UIDs in the destination
// folder, in the order of the source UIDs.
struct CopyUid {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> source;
  std::vector<std::uint32_t> destination;

  // The destination UID of one source UID, if the code names it.
  std::optional<std::uint32_t> destination_of(std::uint32_t source_uid) const;
};

// [APPENDUID validity uid]
struct AppendUid {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
};

// None when the code is absent, of another kind, or malformed (a server's
// mistake here only loses the shortcut, never the operation).
std::optional<CopyUid> copy_uid(const std::optional<std::string>& code);
std::optional<AppendUid> append_uid(const std::optional<std::string>& code);

}  // namespace imap
