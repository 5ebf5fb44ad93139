#include "platform/server_words.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/text.hpp"
#include "platform/encoding.hpp"

namespace platform {
namespace {

// Shorter secrets are withheld whatever the server said (see the header).
constexpr std::size_t kShortestTold = 5;
// The shortest run of a secret's characters that leaves the words out.
constexpr std::size_t kShortestRun = 4;

// Controls and white space: a sentence shows each run of them as one space.
bool is_blank(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || model::is_unicode_space(c);
}

// Characters drawn as nothing (Unicode's default-ignorable code points):
// between the letters of a password they would hide nothing from a reader.
bool is_invisible(char32_t c) {
  return c == 0xad || c == 0x34f || c == 0x61c || c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 ||
         (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff ||
         c == 0xffa0 || (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a) ||
         (c >= 0xe0000 && c <= 0xe0fff);
}

// What is compared: Unicode scalar values, each byte that is not part of
// well-formed UTF-8 as a value of its own above them, and the marks that
// keep the Base64 of several texts apart (which no text holds).
using Symbol = char32_t;
constexpr Symbol kRawByte = 0x110000;
constexpr Symbol kApart = 0x110100;

// ---------------------------------------------------------------------------
// Folding: both the secret and the server's words are compared in the form
// of Unicode's compatibility caseless match (D146: decomposed, full case
// folding, decomposed again), so "STRASSE" matches "Straße" and a decomposed
// "ö" the composed one. Blank and invisible characters are left out.

void decompose_into(char32_t c, std::u32string& out) {
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  const gsize n = g_unichar_fully_decompose(c, TRUE, parts, G_N_ELEMENTS(parts));
  for (gsize i = 0; i < n; ++i) out.push_back(parts[i]);
}

void case_fold_into(char32_t c, std::u32string& out) {
  char utf8[8];
  const gint length = g_unichar_to_utf8(c, utf8);
  gchar* folded = g_utf8_casefold(utf8, length);
  for (const gchar* p = folded; *p != '\0'; p = g_utf8_next_char(p)) out.push_back(g_utf8_get_char(p));
  g_free(folded);
}

// One character's comparison form.
std::u32string fold_one(char32_t c) {
  if (c >= 0xd800 && c <= 0xdfff) return std::u32string(1, c);
  if (is_blank(c) || is_invisible(c)) return {};
  std::u32string now(1, c), next;
  for (int round = 0; round < 2; ++round) {
    next.clear();
    for (char32_t d : now) decompose_into(d, next);
    now.clear();
    for (char32_t d : next) case_fold_into(d, now);
  }
  next.clear();
  for (char32_t d : now) decompose_into(d, next);
  std::u32string out;
  for (char32_t d : next)
    if (!is_blank(d) && !is_invisible(d)) out.push_back(d);
  return out;
}

// The comparison form and combining class of every character of the Basic
// Multilingual Plane, made once: the words a server can send are checked
// in time linear in their size, whatever characters they hold.
class FoldTable {
 public:
  static const FoldTable& get() {
    static const FoldTable table;
    return table;
  }
  // Calls `put(symbol, combining_class)` for each part of `c`'s form.
  template <class Put>
  void each(char32_t c, Put&& put) const {
    if (c < 0x10000) {
      const std::uint32_t at = index_[c];
      if (at == 0) {
        put(c, ccc_[c]);
        return;
      }
      const std::size_t start = at >> 8, length = at & 0xff;
      for (std::size_t i = 0; i < length; ++i) put(pool_[start + i], combining_class(pool_[start + i]));
      return;
    }
    if (c >= kRawByte) {
      put(c, 0);
      return;
    }
    for (char32_t d : fold_one(c)) put(d, combining_class(d));
  }
  std::uint8_t combining_class(char32_t c) const {
    if (c < 0x10000) return ccc_[c];
    if (c >= kRawByte) return 0;
    return static_cast<std::uint8_t>(g_unichar_combining_class(c));
  }

 private:
  FoldTable() : index_(0x10000, 0), ccc_(0x10000, 0), pool_(1, 0) {
    for (char32_t c = 0; c < 0x10000; ++c) {
      ccc_[c] = static_cast<std::uint8_t>(g_unichar_combining_class(c));
      const std::u32string form = fold_one(c);
      if (form.size() == 1 && form[0] == c) continue;
      index_[c] = static_cast<std::uint32_t>(pool_.size() << 8 | form.size());
      pool_.insert(pool_.end(), form.begin(), form.end());
    }
  }
  std::vector<std::uint32_t> index_;  // 0: the character itself; else pool start << 8 | length
  std::vector<std::uint8_t> ccc_;
  std::vector<char32_t> pool_;
};

// Folds a stream of characters and hands on the forms, combining marks in
// canonical order (within a run of at most 32 of them, as Unicode's
// stream-safe format bounds it, so that any run is handled in linear time).
template <class Next>
class Folder {
 public:
  explicit Folder(Next& next) : next_(next), table_(FoldTable::get()) {}
  void put(Symbol c) {
    if (c < 0x80 && marks_ == 0) {
      if (c >= 'A' && c <= 'Z') {
        next_.put(c - 'A' + 'a');
      } else if (c > 0x20 && c != 0x7f) {
        next_.put(c);
      }
      return;
    }
    table_.each(c, [this](Symbol d, std::uint8_t ccc) { mark(d, ccc); });
  }
  void finish() { flush(); }

 private:
  void mark(Symbol d, std::uint8_t ccc) {
    if (ccc == 0) {
      flush();
      next_.put(d);
      return;
    }
    std::size_t at = marks_;
    while (at > 0 && pending_[at - 1].second > ccc) {
      pending_[at] = pending_[at - 1];
      --at;
    }
    pending_[at] = {d, ccc};
    if (++marks_ == pending_.size() - 1) flush();
  }
  void flush() {
    for (std::size_t i = 0; i < marks_; ++i) next_.put(pending_[i].first);
    marks_ = 0;
  }
  Next& next_;
  const FoldTable& table_;
  std::array<std::pair<Symbol, std::uint8_t>, 33> pending_{};
  std::size_t marks_ = 0;
};

// Bytes to characters; a byte that is not part of well-formed UTF-8 is
// handed on as a symbol of its own.
template <class Next>
class Utf8In {
 public:
  explicit Utf8In(Next& next) : next_(next) {}
  void byte(unsigned char b) {
    if (have_ > 0) {
      if ((b & 0xc0) == 0x80) {
        pending_[have_++] = b;
        if (have_ == need_) complete();
        return;
      }
      drain();
    }
    if (b < 0x80) {
      next_.put(b);
    } else if (b >= 0xc2 && b <= 0xf4) {
      pending_[0] = b;
      have_ = 1;
      need_ = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    } else {
      next_.put(kRawByte + b);
    }
  }
  void scalar(char32_t c) {
    drain();
    next_.put(c);
  }
  void finish() { drain(); }

 private:
  void complete() {
    char32_t c = pending_[0] & (0x7f >> need_);
    for (std::size_t i = 1; i < need_; ++i) c = c << 6 | (pending_[i] & 0x3f);
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    have_ = 0;
    if (c < kLeast[need_] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) {
      for (std::size_t i = 0; i < need_; ++i) next_.put(kRawByte + pending_[i]);
      return;
    }
    next_.put(c);
  }
  void drain() {
    for (std::size_t i = 0; i < have_; ++i) next_.put(kRawByte + pending_[i]);
    have_ = 0;
  }
  Next& next_;
  std::array<unsigned char, 4> pending_{};
  std::size_t have_ = 0, need_ = 0;
};

// Bytes as UTF-16 code units of one byte order; a lone surrogate is handed
// on as itself (it never folds into a secret's character).
template <class Next>
class Utf16In {
 public:
  Utf16In(Next& next, bool big_endian, bool skip_first) : next_(next), big_(big_endian), skip_(skip_first) {}
  void byte(unsigned char b) {
    if (skip_) {
      skip_ = false;
      return;
    }
    if (!half_) {
      first_ = b;
      half_ = true;
      return;
    }
    half_ = false;
    unit(big_ ? static_cast<char32_t>(first_ << 8 | b) : static_cast<char32_t>(b << 8 | first_));
  }
  void unit(char32_t u) {
    if (high_ != 0) {
      const char32_t high = high_;
      high_ = 0;
      if (u >= 0xdc00 && u <= 0xdfff) {
        next_.put(0x10000 + ((high - 0xd800) << 10) + (u - 0xdc00));
        return;
      }
      next_.put(high);
    }
    if (u >= 0xd800 && u <= 0xdbff) {
      high_ = u;
      return;
    }
    next_.put(u);
  }
  void finish() {
    if (high_ != 0) next_.put(high_);
    high_ = 0;
  }

 private:
  Next& next_;
  bool big_, skip_, half_ = false;
  unsigned char first_ = 0;
  char32_t high_ = 0;
};

// ---------------------------------------------------------------------------
// Runs of a secret: a suffix automaton of the secret's comparison form, so
// that the longest run of the secret ending at each character of the words
// is known in one pass (amortised constant time a character, whatever the
// words and the secret: Blumer et al. 1985).

class Runs {
 public:
  Runs(std::u32string_view form, std::size_t need) : need_(need) {
    states_.push_back({0, -1, {}});
    int last = 0;
    for (Symbol c : form) {
      const int cur = static_cast<int>(states_.size());
      states_.push_back({states_[last].length + 1, -1, {}});
      int p = last;
      while (p != -1 && next(p, c) < 0) {
        states_[p].next.emplace_back(c, cur);
        p = states_[p].link;
      }
      if (p == -1) {
        states_[cur].link = 0;
      } else {
        const int q = next(p, c);
        if (states_[p].length + 1 == states_[q].length) {
          states_[cur].link = q;
        } else {
          const int clone = static_cast<int>(states_.size());
          State copy = states_[q];
          copy.length = states_[p].length + 1;
          states_.push_back(std::move(copy));
          for (; p != -1; p = states_[p].link) {
            auto it = std::find_if(states_[p].next.begin(), states_[p].next.end(),
                                   [&](const auto& t) { return t.first == c; });
            if (it == states_[p].next.end() || it->second != q) break;
            it->second = clone;
          }
          states_[q].link = clone;
          states_[cur].link = clone;
        }
      }
      last = cur;
      if (c < 0x80) {
        ascii_[c] = true;
      } else {
        others_.push_back(c);
      }
    }
    std::sort(others_.begin(), others_.end());
  }
  std::size_t need() const { return need_; }
  // Moves the match (state and length of the run ending here) over `c`.
  void step(int& state, std::size_t& length, Symbol c) const {
    if (!(c < 0x80 ? ascii_[c] : std::binary_search(others_.begin(), others_.end(), c))) {
      state = 0;
      length = 0;
      return;
    }
    for (;;) {
      const int to = next(state, c);
      if (to >= 0) {
        state = to;
        ++length;
        return;
      }
      if (state == 0) {
        length = 0;
        return;
      }
      state = states_[state].link;
      length = states_[state].length;
    }
  }

 private:
  struct State {
    std::size_t length;
    int link;
    std::vector<std::pair<Symbol, int>> next;
  };
  int next(int state, Symbol c) const {
    for (const auto& [symbol, to] : states_[state].next)
      if (symbol == c) return to;
    return -1;
  }
  std::size_t need_;
  std::vector<State> states_;
  std::array<bool, 0x80> ascii_{};
  std::vector<Symbol> others_;
};

// The end of one pipeline: whether the folded words held a long enough run.
class Match {
 public:
  explicit Match(const Runs& runs) : runs_(runs) {}
  void put(Symbol c) {
    runs_.step(state_, length_, c);
    if (length_ >= runs_.need()) found_ = true;
  }
  bool found() const { return found_; }

 private:
  const Runs& runs_;
  int state_ = 0;
  std::size_t length_ = 0;
  bool found_ = false;
};

// A match on the letters of Base64, in either alphabet (RFC 4648 sections
// 4 and 5), compared in lower case.
class Base64Match : public Match {
 public:
  using Match::Match;
  void put(Symbol c) { Match::put(c == '-' ? '+' : c == '_' ? '/' : c); }
};

// Collects a comparison form.
struct Collect {
  std::u32string form;
  void put(Symbol c) { form.push_back(c); }
};

std::u32string folded(std::string_view text) {
  Collect collect;
  Folder<Collect> folder(collect);
  Utf8In<Folder<Collect>> in(folder);
  for (char b : text) in.byte(static_cast<unsigned char>(b));
  in.finish();
  folder.finish();
  return std::move(collect.form);
}

std::size_t run_needed(std::size_t length) { return std::max(kShortestRun, (length + 1) / 2); }

// ---------------------------------------------------------------------------
// The encodings a server or a gateway in front of it writes a secret in,
// each undone over the whole of the words (a broken escape stays as it is).

// The value of `count` hexadecimal digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Percent-encoding as in URLs and forms: %XX in either case, "+" a space.
template <class In>
void percent_decoded(std::string_view text, In& in) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const long value = text[i] == '%' ? hex_at(text, i + 1, 2) : -1;
    if (value >= 0) {
      in.byte(static_cast<unsigned char>(value));
      i += 2;
    } else {
      in.byte(text[i] == '+' ? ' ' : static_cast<unsigned char>(text[i]));
    }
  }
}

// Backslash escapes of a quoted string or a JSON text (RFC 8259 section 7):
// \uXXXX (a surrogate pair as one character), \xXX as a byte, \n \r \t \f
// \b as white space, and any other character after a backslash as itself.
template <class In>
void backslash_decoded(std::string_view text, In& in) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      in.byte(static_cast<unsigned char>(text[i]));
      continue;
    }
    const char kind = text[++i];
    if (kind == 'u' && hex_at(text, i + 1, 4) >= 0) {
      auto unit = static_cast<char32_t>(hex_at(text, i + 1, 4));
      i += 4;
      if (unit >= 0xd800 && unit <= 0xdbff && i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') {
        const long low = hex_at(text, i + 3, 4);
        if (low >= 0xdc00 && low <= 0xdfff) {
          unit = 0x10000 + ((unit - 0xd800) << 10) + (static_cast<char32_t>(low) - 0xdc00);
          i += 6;
        }
      }
      in.scalar(unit);
    } else if (kind == 'x' && hex_at(text, i + 1, 2) >= 0) {
      in.byte(static_cast<unsigned char>(hex_at(text, i + 1, 2)));
      i += 2;
    } else if (kind == 'n' || kind == 'r' || kind == 't' || kind == 'f' || kind == 'b') {
      in.byte(' ');
    } else {
      in.byte(static_cast<unsigned char>(kind));
    }
  }
}

// HTML's named character references that a server's text may use for the
// characters of a password: ASCII punctuation, the Latin-1 letters and signs
// and the common typographic ones.
const std::vector<std::pair<std::string_view, char32_t>>& html_names() {
  static const std::vector<std::pair<std::string_view, char32_t>> names = [] {
    static constexpr std::string_view kLatin1[] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
        "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
        "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
        "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
        "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
        "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
        "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
        "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
        "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
        "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    std::vector<std::pair<std::string_view, char32_t>> all = {
        {"Tab", 9},        {"NewLine", 10},   {"excl", 33},     {"quot", 34},      {"QUOT", 34},     {"num", 35},
        {"dollar", 36},    {"percnt", 37},    {"amp", 38},      {"AMP", 38},       {"apos", 39},     {"lpar", 40},
        {"rpar", 41},      {"ast", 42},       {"midast", 42},   {"plus", 43},      {"comma", 44},    {"period", 46},
        {"sol", 47},       {"colon", 58},     {"semi", 59},     {"lt", 60},        {"LT", 60},       {"equals", 61},
        {"gt", 62},        {"GT", 62},        {"quest", 63},    {"commat", 64},    {"lsqb", 91},     {"lbrack", 91},
        {"bsol", 92},      {"rsqb", 93},      {"rbrack", 93},   {"Hat", 94},       {"lowbar", 95},   {"UnderBar", 95},
        {"grave", 96},     {"DiacriticalGrave", 96},           {"lcub", 123},     {"lbrace", 123},  {"verbar", 124},
        {"vert", 124},     {"VerticalLine", 124},              {"rcub", 125},     {"rbrace", 125},  {"OElig", 0x152},
        {"oelig", 0x153},  {"Scaron", 0x160}, {"scaron", 0x161}, {"Yuml", 0x178},  {"fnof", 0x192},  {"circ", 0x2c6},
        {"tilde", 0x2dc},  {"ensp", 0x2002},  {"emsp", 0x2003}, {"thinsp", 0x2009}, {"hyphen", 0x2010}, {"dash", 0x2010},
        {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201a}, {"ldquo", 0x201c},
        {"rdquo", 0x201d}, {"bdquo", 0x201e}, {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},
        {"hellip", 0x2026}, {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203a}, {"euro", 0x20ac},
        {"trade", 0x2122}};
    for (std::size_t i = 0; i < std::size(kLatin1); ++i) all.emplace_back(kLatin1[i], static_cast<char32_t>(0xa0 + i));
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

// HTML character references (numeric, and the names above), with or without
// the closing semicolon.
template <class In>
void html_decoded(std::string_view text, In& in) {
  constexpr std::size_t kLongestName = 24;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      in.byte(static_cast<unsigned char>(text[i]));
      continue;
    }
    std::size_t end = i + 1;
    char32_t value = 0;
    bool known = false;
    if (end < text.size() && text[end] == '#') {
      const bool hex = end + 1 < text.size() && (text[end + 1] == 'x' || text[end + 1] == 'X');
      end += hex ? 2 : 1;
      const std::size_t digits = end;
      while (end < text.size() && end - digits < 8 &&
             (hex ? hex_value(text[end]) >= 0 : text[end] >= '0' && text[end] <= '9')) {
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(hex_value(text[end]));
        ++end;
      }
      known = end > digits && value > 0 && value <= 0x10ffff && !(value >= 0xd800 && value <= 0xdfff);
    } else {
      while (end < text.size() && end - i <= kLongestName && g_ascii_isalnum(text[end])) ++end;
      const std::string_view name = text.substr(i + 1, end - i - 1);
      const auto& names = html_names();
      const auto it = std::lower_bound(names.begin(), names.end(), std::pair(name, char32_t{0}));
      known = it != names.end() && it->first == name;
      if (known) value = it->second;
    }
    if (!known) {
      in.byte('&');
      continue;
    }
    if (end < text.size() && text[end] == ';') ++end;
    in.scalar(value);
    i = end - 1;
  }
}

// The start of an encoded word (RFC 2047 section 2: "=?charset?B?" or
// "=?charset?Q?", a language allowed after the charset): its length, or 0.
std::size_t encoded_word_start(std::string_view text, std::size_t at) {
  if (text[at] != '=' || at + 1 >= text.size() || text[at + 1] != '?') return 0;
  std::size_t end = at + 2;
  while (end < text.size() && end - at < 80 && text[end] != '?' && static_cast<unsigned char>(text[end]) > 0x20) ++end;
  if (end == at + 2 || end + 2 >= text.size() || text[end] != '?' || text[end + 2] != '?') return 0;
  const char kind = static_cast<char>(g_ascii_toupper(text[end + 1]));
  if (kind != 'B' && kind != 'Q') return 0;
  return end + 3 - at;
}

// Quoted-printable (RFC 2045 section 6.7: =XX, soft line breaks) and the Q
// encoding of encoded words (RFC 2047 section 4.2: "_" a space), with the
// words' delimiters left out so that a secret split across two of them is
// one text.
template <class In>
void quoted_printable_decoded(std::string_view text, In& in) {
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t start = encoded_word_start(text, i)) {
      i += start - 1;
      in_word = true;
      continue;
    }
    if (in_word && text[i] == '?' && i + 1 < text.size() && text[i + 1] == '=') {
      ++i;
      in_word = false;
      continue;
    }
    if (text[i] == '=') {
      if (const long value = hex_at(text, i + 1, 2); value >= 0) {
        in.byte(static_cast<unsigned char>(value));
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
      if (end < text.size() && (text[end] == '\r' || text[end] == '\n')) {
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        i = end;
        continue;
      }
    }
    in.byte(in_word && text[i] == '_' ? ' ' : static_cast<unsigned char>(text[i]));
  }
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_' || c == ',') return 63;
  return -1;
}

// Base64 in either alphabet, with or without padding (RFC 4648 sections 4
// and 5), each run of its letters decoded on its own and the bytes of all of
// them one stream: pieces of one text encoded one by one (the encoded words
// of RFC 2047, whose delimiters are left out) are one text again. A run cut
// short gives the bytes it holds whole.
template <class Out>
void base64_decoded(std::string_view text, Out& out) {
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t start = encoded_word_start(text, i)) {
      i += start - 1;
      bits = 0;
      count = 0;
      continue;
    }
    const int value = base64_value(text[i]);
    if (value < 0) {
      bits = 0;
      count = 0;
      continue;
    }
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.byte(static_cast<unsigned char>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
}

// The secret's UTF-16 in either byte order.
std::pair<std::string, std::string> utf16_of(std::string_view secret) {
  std::string le, be;
  const auto unit = [&](char32_t u) {
    le.push_back(static_cast<char>(u & 0xff));
    le.push_back(static_cast<char>(u >> 8));
    be.push_back(static_cast<char>(u >> 8));
    be.push_back(static_cast<char>(u & 0xff));
  };
  std::size_t pos = 0;
  while (pos < secret.size()) {
    const char32_t c = model::next_scalar(secret, pos);
    if (c >= 0x10000) {
      unit(0xd800 + ((c - 0x10000) >> 10));
      unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      unit(c);
    }
  }
  return {std::move(le), std::move(be)};
}

// What the Base64 of any text holding one of `forms` shows of it, wherever
// it starts, in lower case: for each of the three places a form can start
// within a group of three bytes, the groups made of its bytes alone; each
// kept apart from the others. With the run of its letters that shows
// `bytes` of the form or more, whatever its place: a run of fewer letters
// can be the Base64 of a shorter part (4 letters for 3 bytes, and one more
// letter whose bits may match by chance).
Runs base64_runs(std::initializer_list<std::string_view> forms, std::size_t bytes) {
  std::u32string cores;
  for (std::string_view form : forms)
    for (std::size_t start = 0; start < 3 && start < form.size(); ++start) {
      const std::size_t whole = (form.size() - start) / 3 * 3;
      if (whole == 0) continue;
      cores += folded(base64(form.substr(start, whole)));
      cores.push_back(kApart + static_cast<Symbol>(cores.size()));
    }
  return Runs(cores, std::max(kShortestRun, (4 * (bytes - 1)) / 3 + 3));
}

// The bytes of an encoding of the secret that hold a run of `characters` of
// its characters whatever their place: as many characters of the longest
// encoding, and a character's bytes but one at either end.
std::size_t bytes_holding(std::size_t characters, std::size_t longest) {
  return characters * longest + 2 * (longest - 1);
}

// Runs one decoding of the words into a match.
template <class Decode>
bool found_in(const Runs& runs, std::string_view said, Decode decode) {
  Match match(runs);
  Folder<Match> folder(match);
  Utf8In<Folder<Match>> in(folder);
  decode(said, in);
  in.finish();
  folder.finish();
  return match.found();
}

// The bytes of the words' Base64, read as UTF-8 and as UTF-16 of either
// byte order starting at either byte.
class DecodedBase64 {
 public:
  explicit DecodedBase64(const Runs& runs)
      : matches_{Match(runs), Match(runs), Match(runs), Match(runs), Match(runs)},
        folders_{Folder<Match>(matches_[0]), Folder<Match>(matches_[1]), Folder<Match>(matches_[2]),
                 Folder<Match>(matches_[3]), Folder<Match>(matches_[4])},
        utf8_(folders_[0]),
        utf16_{Utf16In<Folder<Match>>(folders_[1], false, false), Utf16In<Folder<Match>>(folders_[2], false, true),
               Utf16In<Folder<Match>>(folders_[3], true, false), Utf16In<Folder<Match>>(folders_[4], true, true)} {}
  DecodedBase64(const DecodedBase64&) = delete;
  DecodedBase64& operator=(const DecodedBase64&) = delete;
  void byte(unsigned char b) {
    utf8_.byte(b);
    for (auto& in : utf16_) in.byte(b);
  }
  bool found() {
    utf8_.finish();
    for (auto& in : utf16_) in.finish();
    for (auto& folder : folders_) folder.finish();
    return std::any_of(matches_.begin(), matches_.end(), [](const Match& m) { return m.found(); });
  }

 private:
  std::array<Match, 5> matches_;
  std::array<Folder<Match>, 5> folders_;
  Utf8In<Folder<Match>> utf8_;
  std::array<Utf16In<Folder<Match>>, 4> utf16_;
};

}  // namespace

std::string shown_words(std::string_view said, std::size_t most) {
  std::string out;
  std::size_t chars = 0;
  bool space = false, cut = false;
  std::size_t pos = 0;
  while (pos < said.size()) {
    const std::size_t start = pos;
    const model::Utf8Step step = model::utf8_step(said.substr(pos));
    const char32_t c = step.valid ? model::next_scalar(said, pos) : U'\uFFFD';
    if (!step.valid) pos += step.length;
    if (is_invisible(c)) continue;
    if (is_blank(c)) {
      space = !out.empty();
      continue;
    }
    if (chars + (space ? 1 : 0) >= most) {
      cut = true;
      break;
    }
    if (space) {
      out.push_back(' ');
      ++chars;
      space = false;
    }
    if (step.valid) {
      out.append(said.substr(start, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    ++chars;
  }
  if (cut) out.append("...");
  return out;
}

bool may_repeat_secret(std::span<const std::string_view> lines, std::string_view secret) {
  if (secret.size() < kShortestTold) return true;
  const std::u32string form = folded(secret);
  // A secret of spaces and invisible characters has nothing to look for.
  if (form.size() < kShortestTold) return true;
  const Runs runs(form, run_needed(form.size()));

  // The Base64 of the secret or its UTF-16 in any letter case, with runs
  // of half of it as above.
  const auto [le, be] = utf16_of(secret);
  std::size_t longest = 1;
  for (std::size_t pos = 0; pos < secret.size();) {
    const std::size_t start = pos;
    model::next_scalar(secret, pos);
    longest = std::max(longest, pos - start);
  }
  const std::size_t need = run_needed(form.size());
  const Runs base64_utf8 = base64_runs({secret}, bytes_holding(need, longest));
  const Runs base64_utf16 = base64_runs({le, be}, bytes_holding(need, longest == 4 ? 4 : 2));

  // One text, so that a secret split across two lines is found.
  std::string joined;
  if (lines.size() != 1)
    for (std::string_view line : lines) joined.append(line);
  const std::string_view said = lines.size() == 1 ? lines[0] : std::string_view(joined);

  const auto as_sent = [](std::string_view text, auto& in) {
    for (char b : text) in.byte(static_cast<unsigned char>(b));
  };
  if (found_in(runs, said, as_sent)) return true;
  for (const Runs* in_base64 : {&base64_utf8, &base64_utf16}) {
    Base64Match match(*in_base64);
    Folder<Base64Match> folder(match);
    Utf8In<Folder<Base64Match>> in(folder);
    as_sent(said, in);
    in.finish();
    folder.finish();
    if (match.found()) return true;
  }
  // Each decoding only where the words hold its escapes.
  const auto holds = [&](std::string_view chars) { return said.find_first_of(chars) != std::string_view::npos; };
  if (holds("%+") && found_in(runs, said, [](std::string_view t, auto& in) { percent_decoded(t, in); })) return true;
  if (holds("\\") && found_in(runs, said, [](std::string_view t, auto& in) { backslash_decoded(t, in); }))
    return true;
  if (holds("&") && found_in(runs, said, [](std::string_view t, auto& in) { html_decoded(t, in); })) return true;
  if (holds("=") && found_in(runs, said, [](std::string_view t, auto& in) { quoted_printable_decoded(t, in); }))
    return true;
  DecodedBase64 decoded(runs);
  base64_decoded(said, decoded);
  return decoded.found();
}

std::string reply_left_out(std::string_view secret_name) {
  return "The server's reply is left out because it may repeat the " + std::string(secret_name) + ".";
}

}  // namespace platform
