#pragma once

#include <string>
#include <string_view>

namespace parse {

// A structured header value with its comments left out (RFC 5322 section
// 3.2.2: parenthesised, nested, with quoted pairs). Each comment and the
// blanks around it become one blank (none at the start); quoted strings are
// kept as written, parentheses inside them included. An unclosed comment
// runs to the end of the value.
std::string without_comments(std::string_view value);

}  // namespace parse
