/*
 * A UTF-8 decoder built on the Unicode well-formedness table sits under every helper here.
 * Trimming, scalar stepping, repair of invalid text, closing of bidirectional controls and
 * lower-casing all call decode at the current position and advance by its length. An ill-formed
 * sequence is consumed as its maximal subpart, never zero bytes, so each loop makes progress on
 * any input. Only unicode_lower relies on GLib, for case mapping beyond ASCII.
 */
#include "model/text.hpp"

#include <glib.h>

#include <cstdint>
#include <vector>

namespace model {
namespace {

// length is at least 1 even for invalid input, which is what lets every caller's loop advance.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 1;  // bytes used; for an ill-formed sequence its maximal subpart
  bool valid = false;
};

// Decodes one UTF-8 sequence at the start of `text` (non-empty), following the
// well-formed byte table of the Unicode standard (section 3.9, table 3-7).
Decoded decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t code = 0;
  // Lead bytes 0xC0 and 0xC1 fall through to the invalid branch, since they could only start
  // overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // The text ended before the sequence did, so the i bytes seen form one ill-formed subpart. For
    // E2 82 at the end, i reaches 2 and both bytes become a single replacement.
    if (i >= text.size()) return {0, i, false};
    const unsigned char b = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    // Only the first continuation byte has the narrowed range. E0 80 fails here with i = 1, so
    // only E0 is consumed. The 80 is then decoded alone as a stray continuation byte, which gives
    // two replacements.
    if (b < lo || b > hi) return {0, i, false};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, true};
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length of the space character ending `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  // A UTF-8 character is at most 4 bytes: try each start position.
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    const std::string_view tail = text.substr(text.size() - len);
    const Decoded d = decode(tail);
    // Only a tail that decodes as exactly one whole character counts. A lone continuation byte is
    // invalid, so the next longer tail is tried. A valid non-space ending stops the search with 0.
    if (d.valid && d.length == len) return is_unicode_space(d.code) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    // An invalid byte stops the loop, so such bytes are kept at the start, and likewise at the
    // end.
    if (!d.valid || !is_unicode_space(d.code)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t len = trailing_space(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const Decoded d = decode(text.substr(pos));
  pos += d.length;
  return d.valid ? d.code : U'\uFFFD';
}

Utf8Step utf8_step(std::string_view text) {
  const Decoded d = decode(text);
  return {d.length, d.valid};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  // This is only a size hint, because each replaced byte grows from one to three bytes.
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.valid)
      out.append(text.substr(0, d.length));
    else
      out.append("\xEF\xBF\xBD");
    text.remove_prefix(d.length);
  }
  return out;
}

std::string with_bidi_closed(std::string_view text) {
  constexpr char32_t kPdf = 0x202C, kPdi = 0x2069;
  auto append = [](std::string& out, char32_t c) {  // U+202C and U+2069 take three bytes
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  };
  std::string out;
  out.reserve(text.size());
  // What is open, innermost last: true for an isolate.
  std::vector<bool> open;
  // Counts the isolates in `open`, so a closing U+2069 knows without a scan whether any isolate is
  // open.
  std::size_t isolates = 0;
  auto close_all = [&] {
    for (; !open.empty(); open.pop_back()) append(out, open.back() ? kPdi : kPdf);
    isolates = 0;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(text, pos);
    const std::string_view written = text.substr(start, pos - start);
    if (c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E) {
      open.push_back(false);
    } else if (c >= 0x2066 && c <= 0x2068) {
      open.push_back(true);
      ++isolates;
    } else if (c == kPdf) {
      // Closes the innermost embedding, never one outside an isolate.
      if (open.empty() || open.back()) continue;
      open.pop_back();
    } else if (c == kPdi) {
      if (isolates == 0) continue;
      // Embeddings opened inside the isolate get U+202C first. For U+2067, U+202B, x, U+2069 the
      // stack holds an isolate, then an embedding, so U+202C is written just before the U+2069.
      for (; !open.back(); open.pop_back()) append(out, kPdf);
      open.pop_back();
      --isolates;
    } else if (c == 0x0A || c == 0x0D || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029) {
      // A paragraph separator ends everything that is open.
      close_all();
    }
    // The original bytes are copied, not the decoded scalar, so invalid sequences pass through
    // unchanged.
    out.append(written);
  }
  close_all();
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = utf8_step(text);
    // g_utf8_get_char needs valid UTF-8, which step.valid guarantees. Six bytes cover
    // g_unichar_to_utf8's longest output.
    if (step.valid && step.length > 1) {
      const gunichar lower = g_unichar_tolower(g_utf8_get_char(text.data()));
      char buffer[6];
      out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(lower, buffer)));
    } else if (step.valid) {
      const char c = text[0];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      out.append(text.substr(0, step.length));
    }
    text.remove_prefix(step.length);
  }
  return out;
}

}  // namespace model
