#pragma once

// Joiners and tags inside an address. U+200C ZERO WIDTH NON-JOINER and U+200D
// ZERO WIDTH JOINER are how Persian and Indic words are written, and tag
// characters make a flag of an emoji; anywhere else they are invisible and
// make one address look like another ("ann\u200D@x.org" is not ann@x.org).
// The page reads them by the same rule (ui/src/lib/joiners.ts), from the same
// tables (scripts/joining_tables.py writes both).

#include <string_view>

namespace model {

// The Joining_Type of a code point: 'D' (dual), 'L' (left), 'R' (right),
// 'T' (transparent) or 'U' (non-joining; also for the join-causing 'C').
char joining_type(char32_t c);

// Whether the code point is a virama (canonical combining class 9).
bool is_virama(char32_t c);

// Where the text (a local part or a domain) holds a joiner or a tag
// character that joins nothing: the byte offset of the first, or npos.
// U+200C and U+200D belong after a virama, and U+200C also between two
// letters that join, with only transparent characters between them and it
// (the contextual rules of IDNA2008, RFC 5892 Appendix A.1 and A.2). Tag
// characters (U+E0000 to U+E007F) belong only in an emoji tag sequence:
// U+1F3F4 followed by one or more of U+E0020 to U+E007E and ended by U+E007F
// (a subdivision flag). Linear in the text; bytes that are not valid UTF-8
// read as U+FFFD.
std::size_t stray_joiner_at(std::string_view text);

inline bool holds_stray_joiner(std::string_view text) { return stray_joiner_at(text) != std::string_view::npos; }

}  // namespace model
