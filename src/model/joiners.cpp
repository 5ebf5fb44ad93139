#include "model/joiners.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "model/text.hpp"

namespace model {
namespace {

struct CodeRange {
  char32_t first, last;
};

struct TypedRange {
  char32_t first, last;
  char type;
};

#include "model/joining_table.inc"

// The range of a sorted table that holds the code point, or nullptr.
template <typename Range, std::size_t N>
const Range* range_of(const Range (&table)[N], char32_t c) {
  const Range* after =
      std::upper_bound(std::begin(table), std::end(table), c, [](char32_t v, const Range& r) { return v < r.first; });
  if (after == std::begin(table)) return nullptr;
  const Range* at = std::prev(after);
  return c <= at->last ? at : nullptr;
}

constexpr char32_t kNonJoiner = 0x200C, kJoiner = 0x200D;
constexpr char32_t kFlagBase = 0x1F3F4, kCancelTag = 0xE007F;

bool is_tag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }
bool is_tag_spec(char32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

// The regular expression of RFC 5892 A.1 around the U+200C at `at`:
// (Joining_Type:{L,D})(Joining_Type:T)* before it and
// (Joining_Type:T)*(Joining_Type:{R,D}) after it.
bool joins_letters(const std::vector<char32_t>& text, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && joining_type(text[before - 1]) == 'T') --before;
  if (before == 0) return false;
  const char left = joining_type(text[before - 1]);
  if (left != 'L' && left != 'D') return false;
  std::size_t after = at + 1;
  while (after < text.size() && joining_type(text[after]) == 'T') ++after;
  if (after == text.size()) return false;
  const char right = joining_type(text[after]);
  return right == 'R' || right == 'D';
}

// The length of the emoji tag sequence that starts at `at`, or 0.
std::size_t tag_sequence_at(const std::vector<char32_t>& text, std::size_t at) {
  if (text[at] != kFlagBase) return 0;
  std::size_t end = at + 1;
  while (end < text.size() && is_tag_spec(text[end])) ++end;
  if (end == at + 1 || end == text.size() || text[end] != kCancelTag) return 0;
  return end + 1 - at;
}

}  // namespace

char joining_type(char32_t c) {
  const TypedRange* range = range_of(kJoiningTypes, c);
  return range ? range->type : 'U';
}

bool is_virama(char32_t c) { return range_of(kViramas, c) != nullptr; }

std::size_t stray_joiner_at(std::string_view s) {
  std::vector<char32_t> text;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < s.size();) {
    offsets.push_back(pos);
    text.push_back(next_scalar(s, pos));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (const std::size_t sequence = tag_sequence_at(text, i)) {
      i += sequence - 1;
    } else if (is_tag(c)) {
      return offsets[i];
    } else if (c == kJoiner || c == kNonJoiner) {
      // Each scan of joins_letters stops at a non-transparent character, and
      // U+200C is not transparent: the whole check stays linear.
      const bool after_virama = i > 0 && is_virama(text[i - 1]);
      if (!after_virama && (c == kJoiner || !joins_letters(text, i))) return offsets[i];
    }
  }
  return std::string_view::npos;
}

}  // namespace model
