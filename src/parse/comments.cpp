/*
 * Removes RFC 5322 comments from a header value in one left-to-right pass. It tracks how deeply
 * nested the current comment is and whether a quoted string is open, so parentheses inside quotes
 * are copied as text.
 */
#include "parse/comments.hpp"

namespace parse {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string without_comments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth > 0) {
      // A quoted pair inside a comment skips the escaped character, so a backslashed ')' neither
      // closes nor nests a comment.
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        // The comment and the blanks around it become one blank.
        while (i + 1 < value.size() && is_blank(value[i + 1])) ++i;
        if (!out.empty() && !is_blank(out.back())) out += ' ';
      }
      continue;
    }
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < value.size())
        out += value[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '(') {
      depth = 1;
      continue;
    }
    if (c == '"') quoted = true;
    out += c;
  }
  return out;
}

}  // namespace parse
