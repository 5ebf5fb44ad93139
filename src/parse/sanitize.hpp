#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parse {

// Cleans HTML for storage and display: keeps an allowlist of formatting and
// table elements with their layout attributes, keeps cid: picture references,
// and removes scripts, style sheets, comments, event handlers, other
// namespaces and links with unlisted URL schemes. The output is safe to place
// into a page without any further sandbox. Never fails.
std::string sanitize_html(std::string_view html);

// The declaration test of the style filter: whether one CSS declaration of a
// style attribute may stay. Its property name must be empty or made of ASCII
// letters and "-" only and must not be "position" (so mail cannot lay itself
// over the reading pane); its text must not load anything (url(), image(),
// image-set(), cross-fade(), element(), expression()) or hold a backslash
// escape that could spell one.
bool without_positioning(std::string_view declaration);

// The style filter: comments removed, declarations that fail
// `without_positioning` dropped, the rest kept as written and joined by ";".
std::string filter_style(std::string_view value);

// The picture sources of HTML that sanitize_html wrote, read back: `each`
// gets, for the src of every img element in document order, where its value
// begins and ends in `cleaned` and the value as it reads (the character
// references the sanitiser writes decoded).
void for_each_picture_source(std::string_view cleaned,
                             const std::function<void(std::size_t, std::size_t, const std::string&)>& each);

// Plain text of an HTML document: words joined by single spaces, a line break
// for br and around block elements; head, script, style and template skipped.
std::string html_to_text(std::string_view html);

// The same text as a message's plain alternative carries it: each line inside
// a blockquote begins with "> " once for every quote it lies in ("> > " in a
// quote within a quote; an empty quoted line is its marks alone), as
// plain-text mail has always quoted.
std::string html_to_quoted_text(std::string_view html);

// One top-level node of HTML, written out as `sanitize_html` writes it: an
// element's name (empty for text), whether the element carries attributes,
// its whole markup and the markup of its content. An element the cleaning
// unwraps is written as its content, under its own name.
struct TopLevelNode {
  std::string element;
  bool has_attributes = false;
  std::string outer;
  std::string inner;
};
std::vector<TopLevelNode> top_level_nodes(std::string_view html);

// Both of the above from one parse of a message's only HTML body.
struct CleanedHtml {
  std::string html;
  std::string text;
};
CleanedHtml sanitize_with_text(std::string_view html);

}  // namespace parse
