/*
 * Classifies code points as blank (Unicode space or invisible) by fixed code-point ranges.
 * Refusals name these characters from a generated table sorted by code point. Blank runs in UTF-8
 * text are trimmed or measured by decoding scalars forward with next_scalar.
 */
#include "model/blank.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "model/text.hpp"

namespace model {
namespace {

struct BlankName {
  char32_t code;
  const char* name;
};

#include "model/blank_names.inc"

}  // namespace

bool is_invisible(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Starts from is_blank, so only blank characters can qualify, and then subtracts the writes_words
// set: U+200B is blank and not in that set, so it makes lookalikes, while U+200D is in the set and
// does not.
bool is_lookalike_maker(char32_t c) {
  if (!is_blank(c)) return false;
  const bool writes_words = c == 0x34F || (c >= 0x180B && c <= 0x180F) || c == 0x200C || c == 0x200D ||
                            (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
                            (c >= 0xE0000 && c <= 0xE0FFF);
  return !writes_words;
}

bool is_blank(char32_t c) { return is_unicode_space(c) || is_invisible(c); }

std::string blank_name(char32_t c) {
  // lower_bound needs kBlankNames sorted by code; a code missing from the table gets the generic
  // name, so U+2065 gives "an invisible character (U+2065)".
  const auto* at = std::lower_bound(std::begin(kBlankNames), std::end(kBlankNames), c,
                                    [](const BlankName& n, char32_t v) { return n.code < v; });
  std::string name = at != std::end(kBlankNames) && at->code == c ? at->name : "an invisible character";
  char code[16];
  std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(c));
  return name + code;
}

std::string_view trim_blank(std::string_view text) {
  // One pass forward: UTF-8 is not read backwards. An ill-formed sequence
  // reads as U+FFFD, which is not blank.
  std::size_t first = text.size(), last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_blank(next_scalar(text, pos))) continue;
    if (first == text.size()) first = at;
    // last is the end of the latest non-blank scalar, so trailing blanks drop out: for " a" plus
    // U+00A0, first is 1, last is 2, giving "a".
    last = pos;
  }
  return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

std::size_t blank_at(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  return is_blank(next_scalar(text, next)) ? next - pos : 0;
}

}  // namespace model
