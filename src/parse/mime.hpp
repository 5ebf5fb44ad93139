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

// Parses `raw` as one complete message. None when GMime rejects it (empty
// input, no header at all, binary noise). NULs in the header block read as
// U+FFFD, and a part whose Content-Type GMime cannot read is text/plain with
// the parameters it can read (RFC 2045 section 5.2).
Ref<GMimeMessage> parse_message(std::string_view raw);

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
