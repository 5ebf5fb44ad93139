#pragma once

// RFC 2047 encoded words in the header fields that hold names and subjects.

#include <optional>
#include <string>
#include <string_view>

namespace parse::encoded_words {

// The message with every Base64 encoded word ("=?cs?b?...?=") of its From,
// Sender, Reply-To, To, Cc, Bcc and Subject fields written in the Q form with
// the same bytes; none when there is nothing to change. GMime decodes a run
// of adjacent words of one charset as one Base64 stream, so a word that ends
// in "=" padding (as many writers cut them) ends the text there. In the Q form
// each word is decoded alone, while the bytes of adjacent words are still
// joined before the charset conversion, so a character split between two
// words still reads whole. Only the header block is looked at.
std::optional<std::string> decodable_alone(std::string_view raw);

// An encoded word in the Q form (RFC 2047 section 4.2) with everything but
// letters and digits escaped, which is also valid inside a phrase (section 5,
// rule 3). It has no padding, so readers decode it alone.
std::string q_word(std::string_view charset, std::string_view bytes);

}  // namespace parse::encoded_words
