#include "parse/encoded_words.hpp"

#include <array>

#include "model/text.hpp"
#include "platform/encoding.hpp"

namespace parse::encoded_words {

namespace {

constexpr std::array<std::string_view, 7> kFields = {"from", "sender", "reply-to", "to", "cc", "bcc", "subject"};

// The field a header line starts, when it is one whose words are rewritten.
bool starts_rewritten_field(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  auto name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  for (auto field : kFields)
    if (model::ascii_iequals(name, field)) return true;
  return false;
}

// One word's Base64 decoded alone: padding, if any, only at the end; a
// missing padding is tolerated, as readers do. None for anything else.
std::optional<std::string> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return platform::from_base64_unpadded(text);
}

// Rewrites the Base64 words of one field's text (its lines with their folds)
// into `out`; whether any was rewritten.
bool rewrite_words(std::string_view text, std::string& out) {
  constexpr std::string_view blank = " \t\r\n";
  bool changed = false;
  std::size_t i = 0;
  // The next "?=" and the next white space at or after a point: each word
  // tried looks further on than the one before, so each is looked up again
  // only once passed, and a field of many unfinished words stays linear.
  std::size_t end = 0, space = 0;
  bool end_known = false, space_known = false;
  while (i < text.size()) {
    auto start = text.find("=?", i);
    if (start == std::string_view::npos) break;
    out.append(text.substr(i, start - i));
    i = start;
    // "=?" charset "?" encoding "?" payload "?=", no white space inside.
    auto q1 = text.find('?', start + 2);
    auto q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    if (q2 == std::string_view::npos) break;
    if (!end_known || end < q2 + 1) {
      end = text.find("?=", q2 + 1);
      end_known = true;
    }
    if (end == std::string_view::npos) break;
    if (!space_known || space < start + 2) {
      space = text.find_first_of(blank, start + 2);
      space_known = true;
    }
    auto charset = text.substr(start + 2, q1 - start - 2);
    auto encoding = text.substr(q1 + 1, q2 - q1 - 1);
    auto payload = text.substr(q2 + 1, end - q2 - 1);
    bool word = !charset.empty() && (encoding == "b" || encoding == "B") && space >= end;
    auto bytes = word ? decode_base64(payload) : std::nullopt;
    if (!bytes) {
      out.append("=?");
      i = start + 2;
      continue;
    }
    out += q_word(charset, *bytes);
    i = end + 2;
    changed = true;
  }
  out.append(text.substr(i));
  return changed;
}

}  // namespace

std::optional<std::string> decodable_alone(std::string_view raw) {
  // The header block ends at the first empty line.
  std::size_t header_end = raw.size();
  for (std::size_t at = 0; at < raw.size();) {
    auto nl = raw.find('\n', at);
    if (nl == std::string_view::npos) break;
    auto line = raw.substr(at, nl - at);
    if (line.empty() || line == "\r") {
      header_end = at;
      break;
    }
    at = nl + 1;
  }
  std::string_view header = raw.substr(0, header_end);
  if (header.find("=?") == std::string_view::npos) return std::nullopt;

  std::string out;
  out.reserve(raw.size() + header.size() * 2);
  bool changed = false;
  std::size_t at = 0;
  while (at < header.size()) {
    // One field: its first line and every continuation line after it.
    std::size_t end = at;
    do {
      auto nl = header.find('\n', end);
      end = nl == std::string_view::npos ? header.size() : nl + 1;
    } while (end < header.size() && (header[end] == ' ' || header[end] == '\t'));
    auto field = header.substr(at, end - at);
    if (starts_rewritten_field(field) && field.find("=?") != std::string_view::npos) {
      changed = rewrite_words(field, out) || changed;
    } else {
      out.append(field);
    }
    at = end;
  }
  if (!changed) return std::nullopt;
  out.append(raw.substr(header_end));
  return out;
}

std::string q_word(std::string_view charset, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string word = "=?";
  word += charset;
  word += "?q?";
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      word += c;
    } else {
      word += '=';
      word += hex[u >> 4];
      word += hex[u & 15];
    }
  }
  return word + "?=";
}

}  // namespace parse::encoded_words
