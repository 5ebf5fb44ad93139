/*
 * Parses HTML with gumbo as a full document and walks every node, returning labelled findings. It
 * reports comments, foreign-namespace elements, elements outside kKept and attributes outside
 * kAttributes. It also reports rel values other than "noopener noreferrer", href or src schemes
 * outside kSchemes, and style values with url-like functions, backslashes or a position property.
 * An empty list means none of these was seen.
 */
#pragma once

// A check that cleaned HTML is inert: it reads the HTML back the way a
// browser would (as a whole page) and lists anything that could run, load
// or navigate somewhere unlisted. Header-only, so the fuzz targets use it too.

#include <gumbo.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "parse/utf8.hpp"
#include "model/text.hpp"

namespace testing_support {


// Tag names as gumbo_normalized_tagname gives them. html, head and body, which the parser adds
// itself, are allowed separately below.
inline const std::set<std::string> kKept{
    "a", "abbr", "acronym", "article", "aside", "b", "bdi", "bdo", "blockquote", "br", "caption",
    "center", "cite", "code", "col", "colgroup", "data", "dd", "del", "details", "dfn", "div",
    "dl", "dt", "em", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
    "header", "hgroup", "hr", "i", "img", "ins", "kbd", "li", "mark", "nav", "ol", "p", "pre",
    "q", "rp", "rt", "rtc", "ruby", "s", "samp", "small", "span", "strike", "strong", "sub",
    "summary", "sup", "table", "tbody", "td", "th", "thead", "time", "tr", "tt", "u", "ul",
    "var", "wbr"};
inline const std::set<std::string> kAttributes{
    "lang", "title", "style", "align", "valign", "width", "height", "bgcolor", "color", "border",
    "cellpadding", "cellspacing", "href", "hreflang", "dir", "cite", "char", "charoff", "span",
    "datetime", "size", "alt", "src", "start", "summary", "colspan", "headers", "rowspan", "scope", "rel"};
inline const std::set<std::string> kSchemes{
    "bitcoin", "cid", "ftp", "ftps", "geo", "http", "https", "im", "irc", "ircs", "magnet",
    "mailto", "mms", "mx", "news", "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel",
    "url", "webcal", "wtai", "xmpp"};

// Reads the cleaned output back the way a browser would (as a full page) and
// reports anything that could run, load or navigate somewhere unlisted.
inline std::vector<std::string> html_hazards(const std::string& html) {
  std::vector<std::string> found;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // Walks depth-first with an explicit stack, so deep nesting cannot overflow the call stack.
  // Children are popped in reverse, so findings do not come out in document order.
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) found.push_back("comment");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& e = node->v.element;
    // Every unknown tag reports as "?", because gumbo gives no normalized name for it.
    std::string name = e.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(e.tag);
    bool structural = name == "html" || name == "head" || name == "body";
    // An element in a foreign namespace that is not in kKept, such as svg, is reported twice: once
    // as foreign and once as an element.
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML) found.push_back("foreign element " + name);
    if (!structural && !kKept.count(name)) found.push_back("element " + name);
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      std::string attr = a->name, value = a->value;
      if (!kAttributes.count(attr)) found.push_back("attribute " + attr);
      if (attr == "rel" && value != "noopener noreferrer") found.push_back("rel " + value);
      if (attr == "href" || attr == "src") {
        std::string v;
        // Tabs and newlines are dropped anywhere and leading spaces and control characters are
        // trimmed, as a browser does when it reads a URL. So " JaVa\tScript:x" is read with the
        // scheme javascript.
        for (char c : value)
          if (c != '\t' && c != '\n' && c != '\r') v += c;
        std::size_t start = 0;
        while (start < v.size() && static_cast<unsigned char>(v[start]) <= 0x20) ++start;
        v = model::ascii_lower(v.substr(start));
        std::size_t colon = v.find(':');
        std::string scheme = colon == std::string::npos ? "" : v.substr(0, colon);
        // A scheme must start with a letter and use only letters, digits, +, - and "." Anything
        // else, such as "a/b:c", counts as a relative address and passes.
        bool is_scheme = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                         scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
        if (is_scheme && !kSchemes.count(scheme)) found.push_back("scheme " + scheme);
      }
      if (attr == "style") {
        std::string v = model::ascii_lower(value);
        // Substring checks run on the lowercased value. A backslash is flagged because CSS escapes
        // can spell a function name without these letters.
        for (const char* bad : {"url(", "expression(", "image(", "image-set(", "element(", "\\"})
          if (v.find(bad) != std::string::npos) found.push_back(std::string("style ") + bad);
        std::size_t start = 0;
        // Splits at every semicolon and takes the property name before the first colon, trimmed of
        // CSS whitespace, so " Position : absolute" is caught.
        for (;;) {
          std::size_t semi = v.find(';', start);
          std::string declaration = v.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
          std::string name = declaration.substr(0, declaration.find(':'));
          name.erase(0, name.find_first_not_of(" \t\n\f"));
          name.erase(name.find_last_not_of(" \t\n\f") + 1);
          if (name == "position") found.push_back("style position");
          if (semi == std::string::npos) break;
          start = semi + 1;
        }
      }
    }
    for (unsigned i = 0; i < e.children.length; ++i) stack.push_back(static_cast<const GumboNode*>(e.children.data[i]));
  }
  // Frees the parse tree. The strings in found were built from copies, so they outlive it.
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return found;
}

}  // namespace testing_support
