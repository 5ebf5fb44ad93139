#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small text helpers shared by the parsers. Everything the parsers return
// goes through `valid_utf8`, because mail arrives in any bytes and JSON
// writers and SQLite text columns require UTF-8.
// Decoding and Unicode white space are model/text.hpp's.
namespace parse::text {

// `bytes` with every invalid UTF-8 sequence and every NUL replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8 (NUL counts as valid here).
bool is_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8.
std::size_t scalar_count(std::string_view s);

// Whether every byte of `s` is below 0x80.
bool is_ascii(std::string_view s);

bool is_ascii_space(char c);
std::string_view trim_ascii(std::string_view s);

// Replaces C0 and C1 control characters (and DEL) with spaces, so a decoded
// name cannot carry a line break into a header line or a list.
std::string without_controls(std::string_view s);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace parse::text
