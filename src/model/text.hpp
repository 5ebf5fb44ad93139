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

// `text` with every bidirectional embedding, override and isolate it opens
// (U+202A, U+202B, U+202D, U+202E; U+2066 to U+2068) closed inside it, paired
// as the Unicode bidirectional algorithm pairs them (UAX #9, X1 to X8): the
// closers still open at the end of the text or before a paragraph separator
// are added there (U+202C for an embedding or override, U+2069 for an
// isolate), an isolate's closer first closes what was opened inside the
// isolate, and a closer that closes nothing is left out. Whatever the text
// holds, it then changes nothing about how the text after it is drawn: a
// display name cannot turn the address after it around. Bytes that are not
// valid UTF-8 stay as they are.
std::string with_bidi_closed(std::string_view text);

// `text` as valid UTF-8: every ill-formed sequence becomes U+FFFD (one per
// maximal ill-formed subpart, as Unicode recommends). NUL stays.
std::string valid_utf8(std::string_view text);

}  // namespace model
