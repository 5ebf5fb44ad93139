#pragma once

// Small text helpers shared by the records and their readers and writers.

#include <string>
#include <string_view>

namespace model {

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space (White_Space property) at both ends.
// Bytes that are not valid UTF-8 count as non-space.
std::string_view trim_unicode_space(std::string_view text);

// `text` with the ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Equal when ASCII letter case is ignored.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` with every character mapped to its Unicode simple lower-case form,
// the same whatever the process's locale. Bytes that are not valid UTF-8 stay
// as they are.
std::string unicode_lower(std::string_view text);

// One step through UTF-8 text: the length of the well-formed character at
// the start of `text` (non-empty), or of its maximal ill-formed subpart.
struct Utf8Step {
  std::size_t length = 1;
  bool valid = false;
};
Utf8Step utf8_step(std::string_view text);

// Decodes the character at `pos` (< text.size()) and moves `pos` past it. An
// ill-formed sequence gives U+FFFD and is stepped over as its maximal
// ill-formed subpart.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// `text` as valid UTF-8: every ill-formed sequence becomes U+FFFD (one per
// maximal ill-formed subpart, as Unicode recommends). NUL stays.
std::string valid_utf8(std::string_view text);

}  // namespace model
