/*
 * Decodes modified UTF-7 folder names: each "&...-" shift sequence is Base64 with "," as its 63rd
 * character, read as big-endian UTF-16 and written as UTF-8, and the text around it is kept as
 * bytes. hierarchy_delimiter runs that decoder on right-hand cuts of a stored path to find the
 * delimiter again. Role lookups lower-case the name or attributes and match fixed tables, and
 * uid_set writes a comma list.
 */
#include "imap/names.hpp"
#include "model/text.hpp"
#include "platform/encoding.hpp"

#include <optional>

namespace imap {
namespace {

// Bytes by code point range: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Big-endian UTF-16 (a final odd byte dropped) to UTF-8; none for an
// unpaired surrogate.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
  std::string out;
  std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = (static_cast<unsigned char>(bytes[2 * i]) << 8) | static_cast<unsigned char>(bytes[2 * i + 1]);
    // A high surrogate needs a low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (u >= 0xd800 && u <= 0xdbff) {
      if (i + 1 >= units) return std::nullopt;
      std::uint32_t low =
          (static_cast<unsigned char>(bytes[2 * i + 2]) << 8) | static_cast<unsigned char>(bytes[2 * i + 3]);
      if (low < 0xdc00 || low > 0xdfff) return std::nullopt;
      u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    } else if (u >= 0xdc00 && u <= 0xdfff) {
      return std::nullopt;
    }
    append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::string decode_folder_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t amp = name.find('&', pos);
    if (amp == std::string_view::npos) {
      out += name.substr(pos);
      return model::valid_utf8(out);
    }
    out += name.substr(pos, amp - pos);
    std::size_t dash = name.find('-', amp + 1);
    // An "&" with no closing "-" is kept as it stands, with the rest of the name.
    if (dash == std::string_view::npos) {
      out += name.substr(amp);
      return model::valid_utf8(out);
    }
    std::string_view shifted = name.substr(amp + 1, dash - amp - 1);
    // "&-" is the escaped form of "&" itself.
    if (shifted.empty()) {
      out += '&';
    } else {
      // "," stands for "/" in mailbox names (RFC 3501 section 5.1.3).
      auto bytes = platform::from_base64_unpadded(shifted, "/,");
      std::optional<std::string> text = utf16be_to_utf8(bytes ? *bytes : std::string());
      // A sequence that does not decode, or decodes to nothing, is copied back with its "&" and
      // "-".
      if (text && !text->empty()) {
        out += *text;
      } else {
        out += '&';
        out += shifted;
        out += '-';
      }
    }
    // Scanning resumes after the "-": "A&AOk-b" gives "A", then U+00E9 from "AOk" (bits 0x00E9),
    // then "b".
    pos = dash + 1;
  }
}

std::optional<char> hierarchy_delimiter(std::string_view path, std::string_view name) {
  // A path that decodes to the name whole was never cut, as for a top-level folder.
  if (decode_folder_name(path) == name) return std::nullopt;
  // The name is what follows the last occurrence of the delimiter: the first
  // cut from the right whose remainder decodes to the name, and holds no
  // further occurrence of the character cut at.
  for (std::size_t at = path.size(); at-- > 0;) {
    // For path "Work/Q1" and name "Q1", the cuts at '1' and 'Q' leave "" and "1", which do not
    // match; the cut at '/' leaves "Q1", which holds no '/', so '/' is returned.
    const std::string_view leaf = path.substr(at + 1);
    if (leaf.find(path[at]) != std::string_view::npos) continue;
    if (decode_folder_name(leaf) == name) return path[at];
  }
  return std::nullopt;
}

std::string role_from_name(std::string_view name) {
  static const std::pair<const char*, const char*> table[] = {
      {"inbox", "inbox"},          {"sent", "sent"},           {"sent mail", "sent"},
      {"sent items", "sent"},      {"sent messages", "sent"},  {"draft", "drafts"},
      {"drafts", "drafts"},        {"trash", "trash"},         {"bin", "trash"},
      {"deleted items", "trash"},  {"deleted messages", "trash"}, {"junk", "junk"},
      {"spam", "junk"},            {"bulk mail", "junk"},      {"junk email", "junk"},
      {"junk e-mail", "junk"},     {"archive", "archive"},     {"archives", "archive"},
  };
  // Only the whole name matches: "Sent Mail" gives "sent", "Old Sent" gives "custom".
  auto lower = model::ascii_lower(name);
  for (const auto& [key, role] : table) {
    if (lower == key) return role;
  }
  return "custom";
}

std::string role_from_attributes(const std::vector<std::string>& attributes) {
  static const std::pair<const char*, const char*> table[] = {
      {"\\sent", "sent"}, {"\\drafts", "drafts"}, {"\\trash", "trash"}, {"\\junk", "junk"}, {"\\archive", "archive"},
  };
  // Attributes are tried in list order and the first one in the table decides; any others, such as
  // \All, give nothing.
  for (const auto& attribute : attributes) {
    auto lower = model::ascii_lower(attribute);
    for (const auto& [key, role] : table) {
      if (lower == key) return role;
    }
  }
  return "";
}

std::string uid_set(const std::vector<std::uint32_t>& uids) {
  std::string out;
  // An empty list gives an empty string.
  for (auto uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

}  // namespace imap
