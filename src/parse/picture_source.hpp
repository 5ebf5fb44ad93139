#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the program reads a picture's address, the same way wherever it does:
// when cleaning HTML, when embedding a message's own pictures, and (in its
// own reader) on the page. A web engine reads an address as the URL standard
// says, so a source that looks harmless or unknown to a simpler reading may
// still be fetched: " https://x/p.gif" and "ht&#9;tps://x/p.gif" are https.
namespace parse {

// The address as an engine reads it: leading and trailing C0 controls and
// spaces removed, and every tab, line feed and carriage return removed.
std::string picture_source(std::string_view value);

// The scheme of an address read as above, in lower case; empty when it has
// none (a relative address, "//host/path" included).
std::string url_scheme(std::string_view address);

// The Content-ID a picture source names with "cid:" (RFC 2392: the scheme in
// any letter case, %-escapes of the rest decoded), or none for any other
// source.
std::optional<std::string> content_id_named(std::string_view value);

}  // namespace parse
