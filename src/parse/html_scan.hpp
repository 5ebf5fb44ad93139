#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A linear look at HTML markup before anything expensive touches it. gumbo's
// tree building costs time proportional to the depth of open elements for
// every tag, and to the attribute count for every attribute, so hostile mail
// with deep nesting or thousands of attributes would take minutes. The scan
// estimates both in one pass.
namespace parse::html {

struct Bounds {
  std::size_t max_depth = 600;      // estimated open elements
  std::size_t max_attributes = 64;  // attributes on one tag
  // Tags and attributes together, per input byte beyond a small allowance:
  // each costs gumbo about a hundred bytes of memory, so markup denser than
  // one per twelve bytes would come close to twenty times its size.
  std::size_t bytes_per_node = 12;
  std::size_t free_nodes = 4096;
};

// Elements that begin and end a line of text when HTML is turned into text.
bool is_block(std::string_view name);

// Whether `html` stays within the bounds, so that parsing it is cheap.
bool within_bounds(std::string_view html, const Bounds& bounds = {});

// `html` with every numeric character reference above U+10FFFF written as
// U+FFFD, as the HTML standard reads it. gumbo sums the digits of a reference
// without a bound, so a long one would wrap around to any byte, NUL included.
std::string bounded_references(std::string_view html);

// A plain-text rendering made without building a tree: tags removed, script,
// style and comments dropped, common character references decoded, block
// tags turned into line breaks. For input that is out of bounds. With
// `mark_quotes`, each line inside block quotes begins with "> " for each of
// them.
std::string rough_text(std::string_view html, bool mark_quotes = false);

}  // namespace parse::html
