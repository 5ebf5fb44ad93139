#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/records.hpp"

namespace parse {

// Parses the raw source of a whole message: plain text, preview, attachment
// list, and the sanitised HTML with the message's own inline pictures
// embedded as data: URLs. Never fails: unreadable input gives an empty Body.
Body parse_body(std::string_view raw);

// One attachment taken out of a raw message.
struct AttachmentPart {
  std::string name;
  std::string mime_type;
  std::string bytes;  // decoded contents
};

// The attachment with the given index, counting only the attachments listed
// to the user: those that parse_body gives without a content_id (pictures
// shown inside the HTML body are not offered). None when there is no such
// attachment or the source cannot be parsed.
std::optional<AttachmentPart> attachment_part(std::string_view raw, std::uint64_t index);
std::optional<std::string> attachment_bytes(std::string_view raw, std::uint64_t index);

// A picture the HTML body shows: an inline part the HTML names by "cid:".
struct InlinePicture {
  std::string content_id;  // as the HTML names it after "cid:" (no angle brackets)
  std::string name;        // empty when the part names none
  std::string mime_type;
  std::string bytes;
};

// A message taken up again as a draft: its cleaned HTML with the pictures it
// shows still named by "cid:" (not embedded), those pictures, and the
// attachments listed to the user, in index order. Empty when the source
// cannot be parsed.
struct DraftParts {
  std::optional<std::string> html;
  std::string text;
  std::vector<InlinePicture> pictures;
  std::vector<AttachmentPart> attachments;
};
DraftParts draft_parts(std::string_view raw);

// A one-line preview of a text: its words joined by single spaces, stopping
// before the word that would take it past 200 characters.
std::string preview_of(std::string_view text);

// Most bytes of inline pictures embedded into one message's HTML; each
// embedded occurrence of a picture counts.
inline constexpr std::uint64_t kInlinePictureBudget = 1'500'000;

}  // namespace parse
