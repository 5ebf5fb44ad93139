#pragma once

#include <array>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Byte and text encodings shared by several modules.

// Appends each byte as two lower-case hexadecimal digits, high digit first.
void lower_hex(std::span<const unsigned char> bytes, std::string& out);

namespace platform {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The value of the hexadecimal digit `c` (either case), or -1.
int hex_value(char c);

// URL-safe Base64 without padding (RFC 4648 section 5).
std::string base64url(std::span<const unsigned char> bytes);
// Standard Base64 with padding (RFC 4648 section 4).
std::string base64(std::string_view bytes);
// Reads standard Base64 with padding; nothing for any other text (white
// space, a wrong length, bits left over after the last byte).
std::optional<std::string> from_base64(std::string_view text);
// Base64 without padding; any character in `index63` stands for value 63
// (IMAP's modified form writes "," for "/"). Nothing for a stray character
// or a non-zero remainder.
std::optional<std::string> from_base64_unpadded(std::string_view text, std::string_view index63 = "/");

std::array<unsigned char, 32> sha256(std::string_view data);

// application/x-www-form-urlencoded serialisation: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte is %XX.
std::string form_encode(std::string_view text);
// The pairs joined as name=value with "&", in the given order.
std::string form_body(const FormPairs& pairs);
// One value of a form or query: "+" is a space, %XX escapes are decoded in
// either letter case (a broken escape stays as it is), invalid UTF-8 is
// replaced.
std::string form_decode_text(std::string_view text);
// Splits a query (without "?") into pairs: "+" is a space, %XX escapes are
// decoded (a broken escape stays as it is), invalid UTF-8 is replaced.
FormPairs form_decode(std::string_view query);

bool is_valid_utf8(std::string_view bytes);
// The first `count` characters (code points) of UTF-8 text; an ill-formed
// sequence counts as one character.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace platform
