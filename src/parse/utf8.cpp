/*
 * Byte-level UTF-8 helpers. valid_utf8 repairs text by copying valid sequences and replacing each
 * invalid sequence or NUL with U+FFFD, while is_utf8 only checks. The rest count scalars, test for
 * ASCII, trim, blank control characters and encode single code points. Checking sequences and
 * decoding scalars are left to model::utf8_step and model::next_scalar.
 */
#include "parse/utf8.hpp"

#include "model/text.hpp"

namespace parse::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy runs of plain ASCII at once.
    std::size_t run = pos;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80 && bytes[run] != '\0')
      ++run;
    out.append(bytes.data() + pos, run - pos);
    pos = run;
    if (pos == bytes.size()) break;
    // NUL stops the ASCII run above and is replaced here, although is_utf8 accepts it.
    if (bytes[pos] == '\0') {
      out += kReplacement;
      ++pos;
      continue;
    }
    const model::Utf8Step step = model::utf8_step(bytes.substr(pos));
    if (step.valid)
      out.append(bytes.data() + pos, step.length);
    else
      out += kReplacement;
    // Each invalid step yields one U+FFFD, and `pos` advances by the step's length either way.
    pos += step.length;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const model::Utf8Step step = model::utf8_step(bytes.substr(pos));
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  // Counts bytes that are not continuation bytes (10xxxxxx): "é", bytes C3 A9, counts once.
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t c = model::next_scalar(s, pos);
    // C0 controls, DEL and C1 controls each become one space: "a\r\nb" gives "a  b".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      out += ' ';
    else
      out.append(s.data() + start, pos - start);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // The branch picks the sequence length by range. U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6), then 0xA9
  // (0x80 | 0x29).
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace parse::text
