#pragma once

// Thin layer over GMime for the parsers: ownership of parsed messages and the
// few reads that GMime offers only as C strings or streams.

#include <gmime/gmime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parse::mime {

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// The most of a message's header block the parsers read. Common servers
// refuse mail whose header is longer (some at 100 kB), so no real mail
// reaches it; a sender who writes more must not cost the reader more.
inline constexpr std::size_t header_limit = 256 * 1024;

// `raw` as the parsers read it: a header block longer than header_limit is
// cut after its last whole line within the limit; of the rest of the block
// only the fields that say how the body reads (Content-*, MIME-Version) are
// kept, together again no more than the limit; the body follows unchanged.
// Gives `raw` itself or a view of `copy`; `cut` tells whether it was cut.
std::string_view bounded_header(std::string_view raw, std::string& copy, bool& cut);

// Parses `raw` as one complete message, its header bounded as above (`cut`,
// when given, tells whether it was). None when GMime rejects it (empty
// input, no header at all, binary noise). NULs in the header block read as
// U+FFFD, and a part whose Content-Type GMime cannot read is text/plain with
// the parameters it can read (RFC 2045 section 5.2).
Ref<GMimeMessage> parse_message(std::string_view raw, bool* cut = nullptr);

// For the body of a message parsed from `raw`: a multipart that no boundary
// splits (none, empty, or never found) becomes a text/plain part of its
// body, as other mail programs show it.
void read_unsplit_as_text(GMimeMessage* message, std::string_view raw);

// A C string from GMime as valid UTF-8 (empty for NULL).
std::string utf8(const char* text);

// The decoded contents of a leaf part (transfer encoding removed).
std::string decoded_bytes(GMimePart* part);

// The decoded size of a leaf part, counted without keeping the bytes; for an
// enclosed message, the size of its source.
std::uint64_t decoded_size(GMimeObject* object);

// The decoded text of a text part in UTF-8: its charset converted, unknown
// charsets and bad bytes replaced, NUL never kept.
std::string part_text(GMimePart* part);

// Whether the object has its own Content-Type header (GMime supplies
// text/plain when it has none).
bool has_content_type(GMimeObject* object);

// "type/subtype" as written; the type alone without a subtype.
std::string mime_type(GMimeObject* object);

}  // namespace parse::mime
