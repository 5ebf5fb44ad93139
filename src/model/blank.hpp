#pragma once

// Blank characters: Unicode white space and characters that take no room on
// screen, which a text pasted from a web page or a document may carry around
// a word without anyone seeing them (a no-break space after a comma, a
// byte-order mark, a zero-width space). The page counts the same ones
// (ui/src/lib/blank.ts).

#include <cstddef>
#include <string>
#include <string_view>

namespace model {

// Characters that take no room on screen: format characters (general
// category Cf) and the fillers and selectors that are ignored by default.
bool is_invisible(char32_t c);

// Unicode white space (is_unicode_space) or an invisible character.
bool is_blank(char32_t c);

// A blank character that is never part of a legal address and makes one
// that looks like another: white space, the invisible separators and
// operators (U+200B, U+2060 to U+2064, U+FEFF), the bidirectional controls,
// the soft hyphen, the Hangul fillers and the other format characters no
// script writes with. The joiners U+200C and U+200D (Persian and Indic
// words), the variation selectors (emoji), the grapheme joiner, the
// Mongolian selectors and the tags (flags) are not: they are parts of the
// words an international address is written in (IDNA2008, SMTPUTF8). Where
// a joiner or a tag joins nothing, model::holds_stray_joiner says so.
bool is_lookalike_maker(char32_t c);

// A blank character as a refusal names it, with its Unicode name and code
// point: "a NO-BREAK SPACE (U+00A0)", "an invisible ZERO WIDTH JOINER
// (U+200D)"; one without a name is "an invisible character (U+2065)". The
// page names them from the same list (ui/src/lib/blankNames.ts; both are
// written by scripts/blank_names.py).
std::string blank_name(char32_t c);

// `text` without blank characters at both ends. Bytes that are not valid
// UTF-8 count as non-blank.
std::string_view trim_blank(std::string_view text);

// The length in bytes of the blank character at `pos` (< text.size()), or 0.
std::size_t blank_at(std::string_view text, std::size_t pos);

}  // namespace model
