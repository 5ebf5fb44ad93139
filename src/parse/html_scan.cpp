/*
 * Reads HTML with a small, forgiving tokenizer and never builds a tree. Scanner gives one token
 * per call to next; after a script, style or similar start tag, it returns that element's content
 * as a single token up to the matching end tag. within_bounds walks those tokens to cap
 * attributes, the combined count of tags and attributes, and nesting depth. rough_text turns the
 * same tokens into plain lines. bounded_references works on the raw string alone and rewrites
 * numeric references beyond the Unicode range.
 */
#include "parse/html_scan.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "parse/utf8.hpp"

namespace parse::html {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Elements that never count towards the open depth: void elements, and
// elements whose end tag is optional because the parser closes them itself.
bool is_uncounted(std::string_view name) {
  static constexpr std::array<std::string_view, 38> names{
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
      "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image",
      "p", "li", "td", "th", "tr", "dt", "dd", "option", "optgroup", "rb", "rt", "rtc", "rp",
      "thead", "tbody", "tfoot", "colgroup", "caption", "html"};
  for (auto n : names)
    if (n == name) return true;
  return name == "head" || name == "body";
}

// Elements whose content is raw text up to their end tag.
bool is_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" ||
         name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
         name == "noscript";
}

// "other" covers comments, doctypes and processing instructions, which are skipped whole; raw_end
// carries a raw-text element's content, and its end tag has already been consumed.
enum class Kind { text, start, end, other, raw_end };

struct Token {
  Kind kind;
  std::string name;             // lower-cased tag name for start and end tags
  std::size_t attributes = 0;   // for start tags
  std::string_view text;        // for text and raw text
};

// One step of a forgiving HTML tokenizer: enough to find tags, attributes,
// comments and raw-text content, linear in the input.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Returns false only at the end of input. A '<' that is not followed by a letter, '!', '?' or
  // '/' plus a letter comes back as one character of text, so stray less-than signs are kept.
  bool next(Token& t) {
    if (!raw_.empty()) return raw_text(t);
    if (pos_ >= s_.size()) return false;
    std::size_t lt = s_.find('<', pos_);
    if (lt != pos_) {
      std::size_t end = lt == std::string_view::npos ? s_.size() : lt;
      t = {Kind::text, {}, 0, s_.substr(pos_, end - pos_)};
      pos_ = end;
      return true;
    }
    if (pos_ + 1 >= s_.size()) {
      t = {Kind::text, {}, 0, s_.substr(pos_)};
      pos_ = s_.size();
      return true;
    }
    char c = s_[pos_ + 1];
    if (c == '!' || c == '?') {
      if (s_.substr(pos_, 4) == "<!--") {
        std::size_t end = s_.find("-->", pos_ + 4);
        pos_ = end == std::string_view::npos ? s_.size() : end + 3;
      } else {
        skip_to_gt(pos_ + 2);
      }
      t = {Kind::other, {}, 0, {}};
      return true;
    }
    if (c == '/' && pos_ + 2 < s_.size() && is_alpha(s_[pos_ + 2])) {
      std::size_t i = pos_ + 2;
      t = {Kind::end, read_name(i), 0, {}};
      skip_to_gt(i);
      return true;
    }
    if (!is_alpha(c)) {
      t = {Kind::text, {}, 0, s_.substr(pos_, 1)};
      ++pos_;
      return true;
    }
    std::size_t i = pos_ + 1;
    t = {Kind::start, read_name(i), 0, {}};
    // Attributes: name, optional "=" and a quoted or bare value.
    for (;;) {
      while (i < s_.size() && (is_tag_space(s_[i]) || s_[i] == '/')) ++i;
      if (i >= s_.size()) break;
      if (s_[i] == '>') {
        ++i;
        break;
      }
      ++t.attributes;
      // Taking this character unconditionally guarantees progress, so an attribute starting with
      // '=' or a quote cannot stall the loop.
      ++i;  // the first character belongs to the name whatever it is
      while (i < s_.size() && !is_tag_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
      while (i < s_.size() && is_tag_space(s_[i])) ++i;
      if (i < s_.size() && s_[i] == '=') {
        ++i;
        while (i < s_.size() && is_tag_space(s_[i])) ++i;
        // An unclosed quote runs to the end of the input, and the tag ends there.
        if (i < s_.size() && (s_[i] == '"' || s_[i] == '\'')) {
          std::size_t close = s_.find(s_[i], i + 1);
          i = close == std::string_view::npos ? s_.size() : close + 1;
        } else {
          while (i < s_.size() && !is_tag_space(s_[i]) && s_[i] != '>') ++i;
        }
      }
    }
    pos_ = i;
    // Set after the tag is consumed, so the next call returns the element's content through
    // raw_text.
    if (is_raw_text(t.name)) raw_ = t.name;
    if (t.name == "plaintext") raw_.assign(1, '\x01');  // never ends
    return true;
  }

 private:
  std::string read_name(std::size_t& i) {
    std::size_t start = i;
    while (i < s_.size() && !is_tag_space(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    return model::ascii_lower(s_.substr(start, i - start));
  }

  void skip_to_gt(std::size_t from) {
    std::size_t gt = s_.find('>', from);
    pos_ = gt == std::string_view::npos ? s_.size() : gt + 1;
  }

  // The content of a raw-text element up to "</name" (any case), then its end.
  bool raw_text(Token& t) {
    // The name after "</" is compared case-insensitively, so "</SCRIPT >" ends a script. With no
    // such end tag, the content runs to the end of the input.
    std::size_t i = pos_;
    for (;;) {
      i = s_.find("</", i);
      if (i == std::string_view::npos) {
        t = {Kind::raw_end, raw_, 0, s_.substr(pos_)};
        pos_ = s_.size();
        raw_.clear();
        return true;
      }
      if (model::ascii_iequals(s_.substr(i + 2, raw_.size()), raw_)) break;
      i += 2;
    }
    t = {Kind::raw_end, raw_, 0, s_.substr(pos_, i - pos_)};
    std::size_t j = i + 2;
    read_name(j);
    skip_to_gt(j);
    raw_.clear();
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string raw_;  // the raw-text element we are inside, if any
};

// Decodes the common character references; anything else stays as written.
void append_decoded(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    i = amp;
    std::size_t semi = s.find(';', amp);
    // Keeping the reference to at most nine characters before ';' also keeps the digit loop below
    // within char32_t.
    if (semi == std::string_view::npos || semi - amp > 10) {
      out += '&';
      ++i;
      continue;
    }
    std::string_view ref = s.substr(amp + 1, semi - amp - 1);
    char32_t c = 0;
    if (ref == "amp") c = '&';
    else if (ref == "lt") c = '<';
    else if (ref == "gt") c = '>';
    else if (ref == "quot") c = '"';
    else if (ref == "apos") c = '\'';
    else if (ref == "nbsp") c = ' ';
    else if (ref.size() > 1 && ref[0] == '#') {
      // For example, "&#x41;" gives 65, the letter A. "&#0;", surrogates and values past 0x10FFFF
      // leave c at zero.
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      char32_t v = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        int n = (d >= '0' && d <= '9') ? d - '0'
                : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (n < 0) { ok = false; break; }
        v = v * (hex ? 16 : 10) + static_cast<char32_t>(n);
      }
      if (ok && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) c = v;
    }
    // An unrecognised reference emits only its '&' and moves one byte on, so the rest is copied as
    // ordinary text.
    if (c == 0) {
      out += '&';
      ++i;
      continue;
    }
    text::append_utf8(out, c);
    i = semi + 1;
  }
}

}  // namespace

// Tags whose start or end tag rough_text turns into a line break.
bool is_block(std::string_view name) {
  static constexpr std::array<std::string_view, 30> names{
      "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "table", "ul", "ol",
      "blockquote", "pre", "hr", "dt", "dd", "dl", "section", "article", "header", "footer",
      "address", "center", "figure", "figcaption", "nav", "aside", "details"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Fails at the first start tag that breaks a limit. The node budget grows with input size, and
// each start tag costs one plus its attributes. For example, with bytes_per_node 100 and
// free_nodes 50, a 10,000-byte document may hold 150 nodes.
bool within_bounds(std::string_view html, const Bounds& bounds) {
  Scanner scanner(html);
  Token t;
  std::size_t depth = 0;
  std::size_t nodes = 0;
  const std::size_t max_nodes = html.size() / bounds.bytes_per_node + bounds.free_nodes;
  while (scanner.next(t)) {
    if (t.kind == Kind::start) {
      if (t.attributes > bounds.max_attributes) return false;
      nodes += 1 + t.attributes;
      if (nodes > max_nodes) return false;
      // Raw-text elements are left out because their end tag comes back inside a raw_end token,
      // never as Kind::end, so their depth would never be taken back.
      if (!is_uncounted(t.name) && !is_raw_text(t.name) && ++depth > bounds.max_depth) return false;
    } else if (t.kind == Kind::end) {
      if (!is_uncounted(t.name) && depth > 0) --depth;
    }
  }
  return true;
}

// Each numeric reference whose value lies past U+10FFFF becomes the replacement character U+FFFD,
// together with an optional ';'. In-range references and "&#" without digits stay as written. For
// example, "&#x110000;" is replaced while "&#x10FFFF;" stays.
std::string bounded_references(std::string_view html) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t amp = html.find("&#"); amp != std::string_view::npos; amp = html.find("&#", amp + 1)) {
    std::size_t i = amp + 2;
    const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    for (; i < html.size(); ++i) {
      const char d = html[i];
      int n = d >= '0' && d <= '9' ? d - '0'
              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
      if (n < 0) break;
      // Saturates once past the Unicode range; leading zeros cost nothing.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(n);
    }
    if (i == digits || value <= 0x10FFFF) continue;
    if (i < html.size() && html[i] == ';') ++i;
    out.append(html, copied, amp - copied);
    out += "\xEF\xBF\xBD";
    copied = i;
    // The search resumes right after the replaced reference, so its digits are not scanned again.
    amp = i - 1;
  }
  // copied stays zero only when nothing was replaced, because a replacement always moves it past
  // the "&#".
  if (copied == 0) return std::string(html);
  out.append(html, copied, std::string_view::npos);
  return out;
}

// First pass: tokens are decoded into one string, and each br tag and each block start or end tag
// adds a newline. Raw-text content is dropped except for textarea, xmp and plaintext. Second pass:
// lines are collapsed.
std::string rough_text(std::string_view html, bool mark_quotes) {
  std::string decoded;
  // The number of block quotes each line lies in, from the second line on.
  std::vector<std::size_t> depths;
  std::size_t depth = 0;
  // For each newline the latest token added, records the quote depth after that token. A
  // blockquote start's newline therefore already counts the new level, and an end's newline no
  // longer does.
  auto note_lines = [&](std::size_t from) {
    for (std::size_t nl = decoded.find('\n', from); nl != std::string::npos; nl = decoded.find('\n', nl + 1))
      depths.push_back(depth);
  };
  Scanner scanner(html);
  Token t;
  while (scanner.next(t)) {
    const std::size_t before = decoded.size();
    if (t.kind == Kind::text) {
      append_decoded(decoded, t.text);
    } else if (t.kind == Kind::raw_end) {
      if (t.name == "textarea" || t.name == "xmp" || t.name == "\x01") append_decoded(decoded, t.text);
    } else if ((t.kind == Kind::start || t.kind == Kind::end) && (t.name == "br" || is_block(t.name))) {
      decoded += '\n';
      if (mark_quotes && t.name == "blockquote") {
        if (t.kind == Kind::start) ++depth;
        else if (depth > 0) --depth;
      }
    }
    if (mark_quotes) note_lines(before);
  }
  // Collapse white space within lines and drop blank lines.
  std::string out;
  std::string line;
  std::size_t line_index = 0;
  bool pending_space = false;
  // Empty lines are dropped but still advance line_index, which keeps it aligned with depths. For
  // example, "<blockquote>hi</blockquote>ok" decodes to "\nhi\nok" with depths {1, 0} and gives ">
  // hi" then "ok".
  auto flush = [&] {
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      const std::size_t marks = line_index > 0 && line_index <= depths.size() ? depths[line_index - 1] : 0;
      for (std::size_t i = 0; i < marks; ++i) out += "> ";
      out += line;
    }
    line.clear();
    pending_space = false;
    ++line_index;
  };
  const std::string valid = text::valid_utf8(decoded);
  for (std::size_t pos = 0; pos < valid.size();) {
    std::size_t start = pos;
    char32_t c = model::next_scalar(valid, pos);
    if (c == '\n') {
      flush();
    } else if (model::is_unicode_space(c)) {
      // Spaces at a line's start are dropped, and a run of spaces becomes one only once something
      // follows, so trailing spaces vanish.
      pending_space = !line.empty();
    } else {
      if (pending_space) line += ' ';
      pending_space = false;
      line.append(valid, start, pos - start);
    }
  }
  flush();
  return out;
}

}  // namespace parse::html
