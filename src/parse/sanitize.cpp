#include "parse/sanitize.hpp"
#include "model/blank.hpp"
#include "model/text.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "parse/html_scan.hpp"
#include "parse/picture_source.hpp"
#include "parse/utf8.hpp"

namespace parse {

namespace {

// ---- Policy ---------------------------------------------------------------

constexpr std::array<std::string_view, 73> kKeptElements{
    "a", "abbr", "acronym", "article", "aside", "b", "bdi", "bdo", "blockquote", "br", "caption",
    "center", "cite", "code", "col", "colgroup", "data", "dd", "del", "details", "dfn", "div",
    "dl", "dt", "em", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
    "header", "hgroup", "hr", "i", "img", "ins", "kbd", "li", "mark", "nav", "ol", "p", "pre",
    "q", "rp", "rt", "rtc", "ruby", "s", "samp", "small", "span", "strike", "strong", "sub",
    "summary", "sup", "table", "tbody", "td", "th", "thead", "time", "tr", "tt", "u", "ul",
    "var", "wbr"};

constexpr std::array<std::string_view, 12> kGlobalAttributes{
    "lang", "title", "style", "align", "valign", "width", "height", "bgcolor", "color", "border",
    "cellpadding", "cellspacing"};

struct ElementAttributes {
  std::string_view element;
  std::array<std::string_view, 7> names;
};

constexpr std::array<ElementAttributes, 19> kElementAttributes{{
    {"a", {"href", "hreflang"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "width"}},
    {"ins", {"cite", "datetime"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary"}},
    {"tbody", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {"tfoot", {"align", "char", "charoff"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
    {"", {}},
}};

constexpr std::array<std::string_view, 26> kUrlSchemes{
    "bitcoin", "cid", "ftp", "ftps", "geo", "http", "https", "im", "irc", "ircs", "magnet",
    "mailto", "mms", "mx", "news", "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel",
    "url", "webcal", "wtai", "xmpp"};

constexpr std::string_view kLinkRelation = "noopener noreferrer";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

bool is_kept(std::string_view element) { return contains(kKeptElements, element); }

bool attribute_allowed(std::string_view element, std::string_view attribute) {
  if (contains(kGlobalAttributes, attribute)) return true;
  for (const auto& entry : kElementAttributes)
    if (entry.element == element) return contains(entry.names, attribute);
  return false;
}

bool is_void(std::string_view element) {
  return element == "br" || element == "col" || element == "hr" || element == "img" || element == "wbr";
}

// The scheme test of href and src, on the decoded value. It judges as the
// strictest reader of the link does: browsers strip leading controls and
// spaces and remove tabs and line breaks anywhere, and open_link also trims
// Unicode white space, so any of those and invisible characters in front are
// skipped before the scheme is read. A value without a scheme is relative
// and stays.
bool url_allowed(std::string_view value) {
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < value.size();) {
    char32_t c = model::next_scalar(value, pos);
    if (c > 0x20 && !model::is_blank(c)) break;
    start = pos;
  }
  const std::string scheme = url_scheme(picture_source(value.substr(start)));
  return scheme.empty() || contains(kUrlSchemes, scheme);
}

// ---- Output ---------------------------------------------------------------

// Code points an HTML parser does not read back as written: controls and
// noncharacters become U+FFFD there, and a CR becomes LF. Writing U+FFFD (or
// a character reference for CR) ourselves keeps the output stable when it is
// parsed again, so every later reader sees exactly what was checked.
bool unstable(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

void escape(std::string& out, std::string_view s, bool attribute) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c == '&' || c == '<' || c == '>' || c == '\r' || (attribute && c == '"') || c >= 0x80 ||
          (c < 0x20 && unstable(c)) || c == 0x7F)
        break;
      ++run;
    }
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;
    switch (s[i]) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\r': out += "&#13;"; ++i; continue;
      default: break;
    }
    std::size_t start = i;
    char32_t c = model::next_scalar(s, i);
    if (c == 0xA0)
      out += "&nbsp;";
    else if (unstable(c))
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
}

std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece tag = element.original_tag;
  if (!tag.data || tag.length == 0) return {};
  gumbo_tag_from_original_text(&tag);
  return model::ascii_lower(std::string_view(tag.data, tag.length));
}

// Elements that go with their content, from the cleaned HTML and from the
// text: script and style in any namespace, and what a page never draws: the
// title, head and template, the fallback content of iframe, noembed and
// noframes (shown only where frames and plug-ins are not supported), and an
// SVG drawing's description.
bool is_never_drawn(const GumboElement& element, std::string_view name) {
  return name == "script" || name == "style" || name == "title" || name == "head" || name == "template" ||
         name == "iframe" || name == "noembed" || name == "noframes" ||
         (name == "desc" && element.tag_namespace == GUMBO_NAMESPACE_SVG);
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

struct GumboDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};
using Parsed = std::unique_ptr<GumboOutput, GumboDeleter>;

Parsed parse_html(std::string_view html, bool fragment) {
  GumboOptions options = kGumboDefaultOptions;
  // gumbo copies the open-element stack into every error record it keeps;
  // on deep hostile markup that alone takes gigabytes.
  options.max_errors = 0;
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  return Parsed(gumbo_parse_with_options(&options, html.data(), html.size()));
}

void write_start_tag(std::string& out, std::string_view name, const GumboElement& element) {
  out += '<';
  out += name;
  bool href_kept = false;
  const GumboVector& attributes = element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    std::string_view attr = attribute->name;
    if (!attribute_allowed(name, attr)) continue;
    std::string_view value = attribute->value;
    std::string filtered;
    if ((name == "a" && attr == "href") || (name == "img" && attr == "src")) {
      if (!url_allowed(value)) continue;
      if (name == "a") href_kept = true;
      // Written as every reader takes it, so the embedding of the message's
      // own pictures and the page see the address the engine would fetch.
      if (name == "img") {
        filtered = picture_source(value);
        value = filtered;
      }
    } else if (attr == "style") {
      filtered = filter_style(value);
      value = filtered;
    }
    out += ' ';
    out += attr;
    out += "=\"";
    escape(out, value, true);
    out += '"';
  }
  if (href_kept) {
    out += " rel=\"";
    out += kLinkRelation;
    out += '"';
  }
  out += '>';
}

// An attribute value as written by `escape`, read back.
std::string unescaped(std::string_view s) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}, {"&#13;", "\r"}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [reference, text] : kReferences) {
        if (s.substr(i, reference.size()) == reference) {
          out += text;
          i += reference.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// A text-only rendering that passes the same policy, for markup too deep or
// too crowded to parse in reasonable time.
std::string escaped_text_block(std::string_view html) {
  const std::string plain = html::rough_text(html);
  std::string out = "<div>";
  std::size_t start = 0;
  while (start <= plain.size()) {
    std::size_t nl = plain.find('\n', start);
    std::size_t end = nl == std::string::npos ? plain.size() : nl;
    if (start > 0) out += "<br>";
    escape(out, std::string_view(plain).substr(start, end - start), false);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out += "</div>";
  return out;
}

// ---- Plain text -----------------------------------------------------------

// Lines of text as they are written, each with the number of block quotes
// it lies in. With quote marks on, finish() begins each line with "> " for
// every one of them, as plain-text mail quotes.
class TextBuilder {
 public:
  explicit TextBuilder(bool mark_quotes = false) : mark_quotes_(mark_quotes) {}

  void words(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
      std::size_t start = pos;
      char32_t c = model::next_scalar(s, pos);
      if (model::is_unicode_space(c)) {
        space_ = true;
      } else {
        if (space_ && !at_line_start()) out_ += ' ';
        space_ = false;
        begin_line();
        out_.append(s.substr(start, pos - start));
      }
    }
  }
  void preformatted(std::string_view s) {
    for (std::size_t start = 0; start < s.size();) {
      const std::size_t nl = s.find('\n', start);
      const std::size_t end = nl == std::string_view::npos ? s.size() : nl;
      if (end > start) {
        const std::string_view piece = s.substr(start, end - start);
        begin_line(!model::trim_unicode_space(piece).empty());
        out_.append(piece);
      }
      if (nl == std::string_view::npos) break;
      end_line();
      start = nl + 1;
    }
    space_ = false;
  }
  void line_break() {
    end_line();
    space_ = false;
  }
  void block_edge() {
    if (!at_line_start()) end_line();
    space_ = false;
  }
  void cell_gap() { space_ = true; }
  // A block quote begins or ends (after its block edge).
  void enter_quote() {
    if (mark_quotes_) ++depth_;
  }
  void leave_quote() {
    if (depth_ > 0) --depth_;
  }
  // Lists, with quote marks on: each item begins with "- " or its number
  // ("1. "), a list inside an item is indented to the item's text, and so
  // are the item's further lines.
  void enter_list(bool ordered, long first) {
    if (!mark_quotes_) return;
    const std::size_t indent = lists_.empty() ? 0 : lists_.back().content;
    lists_.push_back({ordered, first, indent, indent});
  }
  void leave_list() {
    if (!lists_.empty()) lists_.pop_back();
    marker_.clear();
  }
  void list_item() {
    if (lists_.empty()) return;
    List& list = lists_.back();
    marker_ = list.ordered ? std::to_string(list.next++) + ". " : "- ";
    list.content = list.indent + marker_.size();
  }

  std::string finish() {
    // Trailing spaces removed, at most one blank line in a row (quoted as
    // the least quoted of the blank lines it stands for).
    std::string out;
    bool blank = false;
    std::size_t blank_depth = 0;
    std::size_t start = 0;
    for (std::size_t index = 0; start <= out_.size(); ++index) {
      std::size_t nl = out_.find('\n', start);
      std::size_t end = nl == std::string::npos ? out_.size() : nl;
      std::string_view line = std::string_view(out_).substr(start, end - start);
      const std::size_t depth = index < line_depths_.size() ? line_depths_[index] : depth_;
      std::string_view content = model::trim_unicode_space(line);
      // Trailing white space goes; indentation (from pre) stays.
      line = line.substr(0, content.empty() ? 0 : content.data() + content.size() - line.data());
      if (line.empty()) {
        blank_depth = blank ? std::min(blank_depth, depth) : depth;
        blank = true;
      } else {
        if (!out.empty()) {
          out += '\n';
          if (blank) {
            out += marks(blank_depth);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += '\n';
          }
        }
        blank = false;
        out += marks(depth);
        out.append(line);
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  }

 private:
  static std::string marks(std::size_t depth) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "> ";
    return out;
  }
  bool at_line_start() const { return out_.empty() || out_.back() == '\n'; }
  // The line being written lies in the quotes open when its first text or
  // its end is written.
  void begin_line(bool text = true) {
    if (line_open_) return;
    line_depths_.push_back(depth_);
    line_open_ = true;
    // A list's marks and indentation come with a line's first text: a line
    // left empty stays a blank line.
    if (!text || lists_.empty()) return;
    if (marker_.empty()) {
      out_.append(lists_.back().content, ' ');
    } else {
      out_.append(lists_.back().indent, ' ');
      out_ += marker_;
      marker_.clear();
    }
  }
  void end_line() {
    begin_line(false);
    out_ += '\n';
    line_open_ = false;
  }
  struct List {
    bool ordered;
    long next;
    std::size_t indent;   // of its items' marks
    std::size_t content;  // of the current item's text
  };
  const bool mark_quotes_;
  std::vector<List> lists_;
  std::string marker_;  // of the item whose first line is still to begin
  std::string out_;
  std::vector<std::size_t> line_depths_;
  std::size_t depth_ = 0;
  bool line_open_ = false;
  bool space_ = false;
};

// The number of an ordered list's first item (its "start" attribute).
long list_start(const GumboElement& element) {
  const GumboAttribute* start = gumbo_get_attribute(&element.attributes, "start");
  if (start == nullptr) return 1;
  char* end = nullptr;
  const long value = std::strtol(start->value, &end, 10);
  return end != start->value && value > -1000000000 && value < 1000000000 ? value : 1;
}

bool is_skipped_for_text(const GumboElement& element, std::string_view name) {
  return is_never_drawn(element, name) || name == "noscript";
}

}  // namespace

bool without_positioning(std::string_view declaration) {
  std::size_t colon = declaration.find(':');
  std::string_view name = text::trim_ascii(declaration.substr(0, colon));
  if (!name.empty()) {
    std::string lower = model::ascii_lower(name);
    for (char c : lower)
      if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    if (lower == "position") return false;
  }
  // Nothing that fetches: the reply quote and the draft editor show this
  // HTML outside the mail frame, where remote loads are not blocked.
  if (declaration.find('\\') != std::string_view::npos) return false;
  const std::string lower = model::ascii_lower(declaration);
  for (std::string_view loader : {"url(", "image(", "image-set(", "cross-fade(", "element(", "expression("})
    if (lower.find(loader) != std::string::npos) return false;
  return true;
}

namespace {

// The viewport mail is laid out against, in height: the program's window as
// it first opens, 760 px. The mail frame is as tall as the mail, so a length
// that follows the viewport's height (a block "100vh" tall) would grow the
// frame, and with it the length, for as long as the message is open.
constexpr std::string_view kViewportHeightPercent = "7.6px";

// What one unit of a length that follows the viewport's height stands for
// once that height is fixed (the width stays the frame's own); none for any
// other unit. Container units count: with no container around them they are
// viewport units.
std::optional<std::string> fixed_viewport_unit(std::string_view unit) {
  std::string u = model::ascii_lower(unit);
  if (u.size() > 2 && (u[0] == 's' || u[0] == 'l' || u[0] == 'd') && u[1] == 'v')
    u.erase(0, 1);  // the small, large and dynamic viewport
  else if (u.size() > 2 && u[0] == 'c' && u[1] == 'q')
    u.replace(0, 2, "v");
  const std::string height(kViewportHeightPercent);
  if (u == "vh" || u == "vb") return height;
  if (u == "vmin") return "min(1vw," + height + ")";
  if (u == "vmax") return "max(1vw," + height + ")";
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Where the number starting at `i` ends (sign, digits, fraction, exponent),
// or `i` when none starts there.
std::size_t number_end(std::string_view s, std::size_t i) {
  std::size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  const std::size_t digits = j;
  while (j < s.size() && is_digit(s[j])) ++j;
  if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
    ++j;
    while (j < s.size() && is_digit(s[j])) ++j;
  }
  if (j == digits) return i;
  if (j + 1 < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && is_digit(s[k])) {
      while (k < s.size() && is_digit(s[k])) ++k;
      j = k;
    }
  }
  return j;
}

// The declaration with every length in a viewport-height unit written in
// pixels of the fixed viewport: "100vh" becomes "calc(100*7.6px)". Strings,
// identifiers and colours are copied as they are.
std::string with_fixed_viewport_height(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  std::size_t i = 0;
  while (i < d.size()) {
    const char c = d[i];
    std::size_t end = i + 1;
    if (c == '"' || c == '\'') {
      end = d.find(c, i + 1);
      end = end == std::string_view::npos ? d.size() : end + 1;
    } else if (std::size_t number = number_end(d, i); number > i) {
      end = number;
      while (end < d.size() && is_name_char(d[end])) ++end;
      if (auto unit = fixed_viewport_unit(d.substr(number, end - number))) {
        out += "calc(";
        out.append(d.substr(i, number - i));
        out += '*';
        out += *unit;
        out += ')';
        i = end;
        continue;
      }
    } else if (is_name_char(c) || c == '#') {
      while (end < d.size() && is_name_char(d[end])) ++end;
    }
    out.append(d.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

std::string filter_style(std::string_view value) {
  std::string uncommented;
  uncommented.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t open = value.find("/*", i);
    if (open == std::string_view::npos) {
      uncommented.append(value.substr(i));
      break;
    }
    uncommented.append(value.substr(i, open - i));
    std::size_t close = value.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    i = close + 2;
  }
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = uncommented.find(';', start);
    std::string_view declaration =
        std::string_view(uncommented).substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (without_positioning(declaration)) {
      if (!first) out += ';';
      out += with_fixed_viewport_height(declaration);
      first = false;
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

namespace {

std::vector<const GumboNode*> children_of(const GumboNode* node) {
  const GumboVector& children = node->v.element.children;
  std::vector<const GumboNode*> out;
  out.reserve(children.length);
  for (unsigned i = 0; i < children.length; ++i) out.push_back(static_cast<const GumboNode*>(children.data[i]));
  return out;
}

// The cleaned markup of parsed nodes, written out one after another.
std::string clean_nodes(const std::vector<const GumboNode*>& nodes, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  struct Frame {
    const GumboNode* node;
    std::string close;  // non-empty: write this end tag
  };
  std::vector<Frame> stack;
  auto push_children = [&](const GumboVector& children) {
    for (unsigned i = children.length; i-- > 0;)
      stack.push_back({static_cast<const GumboNode*>(children.data[i]), {}});
  };
  for (std::size_t i = nodes.size(); i-- > 0;) stack.push_back({nodes[i], {}});
  int open_links = 0;

  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (!frame.close.empty()) {
      out += "</" + frame.close + ">";
      if (frame.close == "a") --open_links;
      continue;
    }
    const GumboNode* node = frame.node;
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        escape(out, node->v.text.text, false);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& element = node->v.element;
        const std::string name = element_name(element);
        if (is_never_drawn(element, name)) break;
        // A link inside a link (possible once elements between them are
        // unwrapped) would be split apart when read again; keep the outer one.
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML || !is_kept(name) || (name == "a" && open_links > 0)) {
          push_children(element.children);  // unwrap
          break;
        }
        if (name == "a") ++open_links;
        write_start_tag(out, name, element);
        if (is_void(name)) break;
        // The parser drops one newline right after <pre>; keep a leading
        // newline of the content by writing the extra one it will eat.
        if (name == "pre" && element.children.length > 0) {
          const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
          if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
              first->v.text.text[0] == '\n')
            out += '\n';
        }
        stack.push_back({nullptr, name});
        push_children(element.children);
        break;
      }
      default:  // comments, CDATA, the document
        break;
    }
  }
  return text::valid_utf8(out);
}

// The cleaned markup of a parsed fragment, written out.
std::string clean_tree(const GumboNode* root, std::size_t size_hint) { return clean_nodes(children_of(root), size_hint); }

// The plain text of a parsed document or fragment.
std::string text_of_tree(const GumboNode* root, bool mark_quotes = false) {
  TextBuilder builder(mark_quotes);
  struct Frame {
    const GumboNode* node;
    bool leaving;
    bool pre;
  };
  std::vector<Frame> stack{{root, false, false}};
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    const GumboNode* node = frame.node;
    if (frame.leaving) {
      builder.block_edge();
      const std::string name = element_name(node->v.element);
      if (name == "blockquote") builder.leave_quote();
      if (name == "ul" || name == "ol") builder.leave_list();
      continue;
    }
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA) {
      if (frame.pre)
        builder.preformatted(node->v.text.text);
      else
        builder.words(node->v.text.text);
      continue;
    }
    if (!is_element(node)) continue;
    const GumboElement& element = node->v.element;
    const std::string name = element_name(element);
    if (is_skipped_for_text(element, name)) continue;
    bool pre = frame.pre || name == "pre";
    if (name == "br") {
      builder.line_break();
      continue;
    }
    if (name == "td" || name == "th") builder.cell_gap();
    const bool list = name == "ul" || name == "ol";
    if (html::is_block(name)) {
      builder.block_edge();
      if (name == "blockquote") builder.enter_quote();
      if (list) builder.enter_list(name == "ol", list_start(element));
      if (name == "li") builder.list_item();
      stack.push_back({node, true, pre});
    }
    for (unsigned i = element.children.length; i-- > 0;)
      stack.push_back({static_cast<const GumboNode*>(element.children.data[i]), false, pre});
  }
  // Checked as the cleaned HTML is: whatever the parser gave, the text that
  // is stored and indexed is UTF-8.
  return text::valid_utf8(builder.finish());
}

}  // namespace

namespace {

// What every path hands to a parser: valid UTF-8 with numeric references the
// parser can read safely.
std::string prepared(std::string_view input) { return html::bounded_references(text::valid_utf8(input)); }

}  // namespace

void for_each_picture_source(std::string_view cleaned,
                             const std::function<void(std::size_t, std::size_t, const std::string&)>& each) {
  // Every "<" of text and of attribute values is written as "&lt;" and every
  // double quote inside a value as "&quot;", so tags and values are found by
  // their delimiters alone.
  static constexpr std::string_view kOpen = "<img";
  for (std::size_t pos = cleaned.find(kOpen); pos != std::string_view::npos; pos = cleaned.find(kOpen, pos)) {
    pos += kOpen.size();
    while (pos < cleaned.size() && cleaned[pos] == ' ') {
      const std::size_t name = pos + 1;
      const std::size_t equals = cleaned.find("=\"", name);
      if (equals == std::string_view::npos) return;
      const std::size_t begin = equals + 2;
      const std::size_t end = cleaned.find('"', begin);
      if (end == std::string_view::npos) return;
      if (cleaned.substr(name, equals - name) == "src") each(begin, end, unescaped(cleaned.substr(begin, end - begin)));
      pos = end + 1;
    }
  }
}

std::string sanitize_html(std::string_view input) {
  const std::string html = prepared(input);
  if (!html::within_bounds(html)) return escaped_text_block(html);
  Parsed parsed = parse_html(html, true);
  return parsed ? clean_tree(parsed->root, html.size()) : std::string();
}

std::string html_to_text(std::string_view input) {
  const std::string html = prepared(input);
  if (!html::within_bounds(html)) return html::rough_text(html);
  Parsed parsed = parse_html(html, false);
  return parsed ? text_of_tree(parsed->root) : std::string();
}

std::string html_to_quoted_text(std::string_view input) {
  const std::string html = prepared(input);
  if (!html::within_bounds(html)) return html::rough_text(html, true);
  Parsed parsed = parse_html(html, false);
  return parsed ? text_of_tree(parsed->root, true) : std::string();
}

std::vector<TopLevelNode> top_level_nodes(std::string_view input) {
  const std::string html = prepared(input);
  if (!html::within_bounds(html)) return {TopLevelNode{{}, false, escaped_text_block(html), {}}};
  Parsed parsed = parse_html(html, true);
  std::vector<TopLevelNode> nodes;
  if (!parsed) return nodes;
  for (const GumboNode* node : children_of(parsed->root)) {
    TopLevelNode top;
    top.outer = clean_nodes({node}, 0);
    if (top.outer.empty()) continue;
    if (is_element(node)) {
      top.element = element_name(node->v.element);
      top.has_attributes = node->v.element.attributes.length > 0;
      top.inner = clean_tree(node, 0);
    }
    nodes.push_back(std::move(top));
  }
  return nodes;
}

CleanedHtml sanitize_with_text(std::string_view input) {
  const std::string html = prepared(input);
  if (!html::within_bounds(html)) return {escaped_text_block(html), html::rough_text(html)};
  Parsed parsed = parse_html(html, true);
  if (!parsed) return {};
  return {clean_tree(parsed->root, html.size()), text_of_tree(parsed->root)};
}

}  // namespace parse
