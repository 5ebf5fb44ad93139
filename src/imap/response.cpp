/*
 * Splits the server's byte stream into whole answers and parses each one. Framer::complete is
 * handed the growing receive buffer and keeps its scan position between calls, returning an
 * answer's length once its last line and every literal it announces have arrived. For answers
 * whose grammar is unknown, the bytes a "{n}" announces are first checked for a line the server
 * would send on its own, before being taken as a literal. parse_response then reads one complete
 * answer with a Cursor into a Response. unreadable summarises an answer that failed to parse, and
 * parse_internal_date turns INTERNALDATE into Unix seconds.
 */
#include "imap/response.hpp"

#include <algorithm>
#include <charconv>

namespace imap {

namespace {

// A section as one text: the header-field names of HEADER.FIELDS are
// astrings (RFC 3501 9), so a server may quote them; they are compared
// unquoted, upper-cased, one space apart.
std::string canonical_section(std::string_view text) {
  std::string out;
  // `HEADER.FIELDS ("Subject" date)` becomes `HEADER.FIELDS (SUBJECT DATE)`: the quotes go,
  // letters are upper-cased, and spaces after "(" or before ")" are dropped.
  bool quoted = false, escaped = false, space = false;
  for (char c : text) {
    if (quoted) {
      if (escaped) {
        out += c;
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      } else {
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      continue;
    }
    if (c == '"') {
      if (space) out += ' ';
      space = false;
      quoted = true;
    } else if (c == ' ') {
      // A space is only remembered here and written before the next visible character, so a run of
      // spaces becomes one.
      space = !out.empty() && out.back() != '(';
    } else {
      if (space && c != ')') out += ' ';
      space = false;
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
  return out;
}

}  // namespace

// The exact name is tried first; the canonical comparison runs only when that fails, as when the
// server quoted or spaced the field names differently.
const BodySection* Fetch::section(std::string_view name) const {
  for (const auto& s : sections) {
    if (s.section == name) return &s;
  }
  const std::string wanted = canonical_section(name);
  for (const auto& s : sections) {
    if (canonical_section(s.section) == wanted) return &s;
  }
  return nullptr;
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` begins with `word` (ASCII case ignored) followed by a space
// or the end of the line.
bool begins_with_word(std::string_view text, std::string_view word) {
  // The text must hold at least one byte after the word, so a word still waiting for its
  // terminator does not match yet.
  if (text.size() <= word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != word[i]) return false;
  }
  char after = text[word.size()];
  // `word` is given upper-case; only the text's lowercase ASCII letters are folded.
  return after == ' ' || after == '\r' || after == '\n';
}

// Whether the text at the start of `text` matches `prefix` (1), cannot
// (0), or is too short to tell (-1); ASCII case ignored when `any_case`.
int matches_prefix(std::string_view text, std::string_view prefix, bool any_case) {
  // The -1 result lets a caller wait for more bytes instead of judging a partial line.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (i >= text.size()) return -1;
    char a = text[i], b = prefix[i];
    if (any_case && a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (a != b) return 0;
  }
  return 1;
}

// The untagged answers whose grammar has a string in it (a mailbox name,
// a message's data, an extension's values), and those whose grammar has
// none: numbers, atoms and flags only.
constexpr std::string_view kWithStrings[] = {"LIST",     "LSUB",     "STATUS",     "XLIST",    "NAMESPACE",
                                             "ID",       "ESEARCH",  "METADATA",   "ACL",      "LISTRIGHTS",
                                             "MYRIGHTS", "QUOTA",    "QUOTAROOT"};
// Any untagged word in neither table, and any numbered word other than FETCH or these three, is
// framed as checked_literals by kind_of.
constexpr std::string_view kWithoutStrings[] = {"OK",    "NO",     "BAD",  "BYE",    "PREAUTH", "CAPABILITY",
                                                "FLAGS", "SEARCH", "SORT", "THREAD", "ENABLED"};
constexpr std::string_view kNumberedWithoutStrings[] = {"EXISTS", "RECENT", "EXPUNGE"};

ParseError capability_too_long(const Limits& limits) {
  return ParseError{"capability list longer than " + std::to_string(limits.capability) + " bytes",
                    ParseError::Bound::capability};
}

}  // namespace

// "* 12 FETCH (..." gives literals, "* 3 EXISTS" and "A1 OK ..." give no_literals, and "* 5 XYZ"
// or "* XYZ" give checked_literals.
Framer::Kind Framer::kind_of(std::string_view first) {
  // A continuation request or a tagged completion: a status text.
  if (first.substr(0, 2) != "* ") return Kind::no_literals;
  std::string_view rest = first.substr(2);
  std::size_t digits = 0;
  while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
  if (digits > 0) {
    // A number not followed by a space is no known form, so any literals it announces are checked.
    if (digits >= rest.size() || rest[digits] != ' ') return Kind::checked_literals;
    std::string_view word = rest.substr(digits + 1);
    if (begins_with_word(word, "FETCH")) return Kind::literals;
    for (std::string_view w : kNumberedWithoutStrings)
      if (begins_with_word(word, w)) return Kind::no_literals;
    return Kind::checked_literals;
  }
  for (std::string_view w : kWithStrings)
    if (begins_with_word(rest, w)) return Kind::literals;
  for (std::string_view w : kWithoutStrings)
    if (begins_with_word(rest, w)) return Kind::no_literals;
  return Kind::checked_literals;
}

// True for "+" lines, tagged lines and untagged OK, NO, BAD, BYE or PREAUTH; only such first lines
// have their words trimmed by words_kept.
bool Framer::is_status_line(std::string_view start) {
  if (start.empty()) return false;
  // A continuation request, or a tagged answer: a completion.
  if (start[0] == '+' || start.substr(0, 2) != "* ") return true;
  for (std::string_view word : {"OK", "NO", "BAD", "BYE", "PREAUTH"})
    if (begins_with_word(start.substr(2), word)) return true;
  return false;
}

// True when the line at `at` opens with the pending command's tag and a space, a continuation "+",
// or an untagged BYE in any case; none while the bytes so far are only a prefix of one of those;
// false otherwise. An empty tag_ is not looked for.
std::optional<bool> Framer::servers_own_line(std::string_view buffer, std::size_t at) const {
  std::string_view line = buffer.substr(at);
  bool undecided = false;
  auto check = [&](std::string_view prefix, bool any_case) {
    int m = matches_prefix(line, prefix, any_case);
    if (m < 0) undecided = true;
    return m > 0;
  };
  if (!tag_.empty() && check(tag_ + " ", false)) return true;
  // Each ending spelled out: g++ 12's optimiser warns (-Wrestrict) about
  // building them by concatenation.
  static constexpr std::string_view kContinuations[] = {"+ ", "+\r", "+\n"};
  static constexpr std::string_view kByes[] = {"* BYE ", "* BYE\r", "* BYE\n"};
  // Index i pairs a continuation ending with the same BYE ending, so each of the three spellings
  // of both is tried.
  for (std::size_t i = 0; i < std::size(kByes); ++i) {
    if (check(kContinuations[i], false) || check(kByes[i], true)) return true;
  }
  if (undecided) return std::nullopt;
  return false;
}

// Gives how many leading bytes of a long first line to keep: the status bound counted from the end
// of any response code, or npos for a line that is not a status answer. A found value is cached in
// kept_; none means the code's "]" has not arrived yet.
std::optional<std::size_t> Framer::words_kept(std::string_view buffer, std::size_t upto) {
  if (kept_) return kept_;
  // npos is never below words_end in complete(), so a line that is no status answer is never
  // trimmed.
  if (!is_status_line(buffer.substr(0, limits_.status))) return kept_ = std::string_view::npos;
  std::string_view line = buffer.substr(0, upto);
  // resp-text (RFC 3501 9) begins after "+ ", "* WORD " or "TAG WORD ".
  std::size_t text = 2;
  if (line[0] != '+') {
    const std::size_t word = line.find(' ');
    // For "A1 OK [ALERT] x" the spaces are at 2 and 5, so the text starts at 6, on the "[".
    text = word == std::string_view::npos ? word : line.find(' ', word + 1);
    if (text != std::string_view::npos) ++text;
  }
  // No response code: the words start at once.
  if (text >= line.size() || line[text] != '[') return kept_ = limits_.status;
  // A code ends at its first "]": no atom, flag or number in it holds one.
  const std::size_t code = text + 1;
  // code_searched_ holds how far the "]" has been looked for, so a later call with more bytes does
  // not search the same bytes again.
  const std::size_t close = line.find(']', std::max(code, code_searched_));
  const std::size_t code_end = close == std::string_view::npos ? line.size() : close;
  // A CAPABILITY code past its bound fails as soon as the length is seen, even before its "]" has
  // arrived.
  if (code_end - code > limits_.capability && matches_prefix(line.substr(code), "CAPABILITY", true) == 1) {
    throw capability_too_long(limits_);
  }
  if (close == std::string_view::npos) {
    code_searched_ = line.size();
    return std::nullopt;
  }
  // With "]" at byte 12, the first 13 bytes are kept plus limits_.status bytes of the words after
  // them.
  return kept_ = close + 1 + limits_.status;
}

// Returns the byte length of the first whole answer in `buffer`, or none while more bytes are
// needed; it must be called again with the same buffer grown, since all positions are kept across
// calls. It may throw ParseError when a line, a literal or a capability list passes its bound.
std::optional<std::size_t> Framer::complete(std::string_view buffer) {
  while (true) {
    if (checking_) {
      // Each line start inside the would-be literal, as its bytes come.
      while (check_at_ < checked_end_) {
        std::optional<bool> own = servers_own_line(buffer, check_at_);
        // More bytes are needed before this line start can be judged.
        if (!own) return std::nullopt;
        // Not a literal: the answer ended with the line that announced it.
        if (*own) return checked_from_;
        std::size_t end = buffer.find('\n', std::max(check_at_, check_searched_));
        if (end == std::string_view::npos) {
          check_searched_ = buffer.size();
          // Until all announced bytes are here, wait for more; once they are, a remainder holding
          // no newline has no line start to check.
          if (buffer.size() < checked_end_) return std::nullopt;
          check_at_ = checked_end_;
        } else {
          check_at_ = end + 1;
        }
      }
      checking_ = false;
    }
    if (scanned_ >= buffer.size()) return std::nullopt;
    // Literal bytes are passed over unread, over as many calls as they take, and are not counted
    // in text_.
    if (literal_left_ > 0) {
      std::size_t take = std::min(literal_left_, buffer.size() - scanned_);
      scanned_ += take;
      literal_left_ -= take;
      continue;
    }
    std::size_t end = buffer.find('\n', scanned_);
    std::size_t upto = end == std::string_view::npos ? buffer.size() : end + 1;
    // text_ counts this answer's line bytes, literals excluded and dropped bytes included, against
    // limits_.line.
    text_ += upto - scanned_;
    if (text_ > limits_.line) {
      throw ParseError{"answer line longer than " + std::to_string(limits_.line) + " bytes", ParseError::Bound::size};
    }
    // A CAPABILITY answer past its bound fails while its first line is still arriving, before the
    // line bound is reached.
    if (kind_ == Kind::unknown && text_ > limits_.capability && buffer.starts_with("* ") &&
        begins_with_word(buffer.substr(2), "CAPABILITY")) {
      throw capability_too_long(limits_);
    }
    if (kind_ == Kind::unknown && upto > limits_.status) {
      // Still the first line, and longer than a status answer keeps: what
      // lies past the kept bytes, up to the line end (a CR that may begin
      // it included), is dropped.
      std::size_t words_end = end == std::string_view::npos ? buffer.size() : end;
      if (words_end > 0 && buffer[words_end - 1] == '\r') --words_end;
      const std::optional<std::size_t> keep = words_kept(buffer, upto);
      if (keep && *keep < words_end) {
        // text_ is set to the kept bytes plus all bytes dropped so far, so that trimming never
        // lets a line escape the line bound.
        drop_ = Drop{*keep, words_end - *keep};
        dropped_ += drop_->length;
        scanned_ = *keep;
        text_ = scanned_ + dropped_;
        return std::nullopt;
      }
    }
    scanned_ = upto;
    if (end == std::string_view::npos) return std::nullopt;
    // The kind is decided once, on the complete first line, and holds for the rest of the answer.
    if (kind_ == Kind::unknown) kind_ = kind_of(buffer.substr(0, end + 1));
    if (kind_ == Kind::no_literals) return scanned_;
    // RFC 3501 4.3: a line ending in "{n}" is followed by n raw bytes, after
    // which the answer goes on.
    std::size_t p = end;
    if (p > 0 && buffer[p - 1] == '\r') --p;
    // For "* 1 FETCH (BODY[] {512}\r\n", p stops after "}" and the digits give 512; the "+" of
    // "{n+}" is allowed before the "}".
    if (p == 0 || buffer[p - 1] != '}') return scanned_;
    std::size_t close = p - 1;
    std::size_t digits_end = close;
    if (digits_end > 0 && buffer[digits_end - 1] == '+') --digits_end;
    std::size_t q = digits_end;
    while (q > 0 && is_ascii_digit(buffer[q - 1])) --q;
    // The "{" must come after the last literal's bytes: those are data.
    if (q == digits_end || q <= literal_end_ || buffer[q - 1] != '{') return scanned_;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(buffer.data() + q, buffer.data() + digits_end, n);
    // from_chars fails on a count past 64 bits, which is reported as too large as well.
    if (ec != std::errc() || n > limits_.literal) {
      throw ParseError{"literal larger than " + std::to_string(limits_.literal) + " bytes", ParseError::Bound::size};
    }
    literal_left_ = static_cast<std::size_t>(n);
    literal_end_ = scanned_ + literal_left_;
    if (kind_ == Kind::checked_literals) {
      checking_ = true;
      // Checking runs over the literal's bytes ahead of scanned_; only once every line start in
      // them is cleared does the literal_left_ branch pass over them.
      checked_from_ = check_at_ = check_searched_ = scanned_;
      checked_end_ = scanned_ + literal_left_;
    }
  }
}

namespace {

// RFC 3501 atoms are 7-bit, but some servers let a client create a folder
// whose name is raw UTF-8 and then list it as an atom of 8-bit bytes. Such
// bytes are taken as they are (the name goes back to the server unchanged).
bool is_atom_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x1f || u == 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case ' ': case '%': case '*': case '"': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Reads one complete answer from its first byte; every failure throws ParseError naming the byte
// position reached.
class Cursor {
 public:
  explicit Cursor(std::string_view raw) : s_(raw) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw ParseError{what + " at byte " + std::to_string(pos_)};
  }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  bool eat(char c) {
    // peek() gives '\0' at the end, so the end test keeps eat('\0') from stepping past the last
    // byte.
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected '") + c + "'");
  }
  void sp() { expect(' '); }
  bool at_eol() const { return peek() == '\r' || peek() == '\n' || at_end(); }
  void eol() {
    eat('\r');
    if (!eat('\n')) fail("expected end of line");
    // The answer must end exactly at its CRLF; any byte after it fails the parse.
    if (!at_end()) fail("bytes after the end of the answer");
  }
  // The rest of the line, without its CRLF.
  std::string_view rest_of_line() {
    // The CR or LF is left in place for eol() to read.
    std::size_t end = s_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = s_.size();
    auto out = s_.substr(pos_, end - pos_);
    pos_ = end;
    return out;
  }

  std::string_view atom() {
    std::size_t start = pos_;
    while (!at_end() && is_atom_char(s_[pos_])) ++pos_;
    if (pos_ == start) fail("expected an atom");
    return s_.substr(start, pos_ - start);
  }
  // Characters up to one of the stop characters or the end of the line.
  std::string_view until_any(std::string_view stops) {
    std::size_t start = pos_;
    while (!at_end() && stops.find(s_[pos_]) == std::string_view::npos && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
    return s_.substr(start, pos_ - start);
  }

  template <class T>
  T number() {
    std::size_t start = pos_;
    while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == start) fail("expected a number");
    T value{};
    auto [ptr, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, value);
    if (ec != std::errc()) fail("number out of range");
    return value;
  }

  std::string quoted() {
    expect('"');
    std::string out;
    while (true) {
      if (at_end()) fail("unterminated quoted string");
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') fail("line break in a quoted string");
      if (c == '\\') {
        if (at_end()) fail("unterminated quoted string");
        c = s_[pos_++];
      }
      out.push_back(c);
    }
  }

  std::string literal() {
    // The "~" of a binary literal8 is accepted before "{".
    eat('~');
    expect('{');
    auto n = number<std::uint64_t>();
    eat('+');
    expect('}');
    eat('\r');
    expect('\n');
    // The count is compared with the bytes left before it is narrowed, so a huge 64-bit count
    // fails here instead of being cut short.
    if (n > s_.size() - pos_) fail("literal runs past the end of the answer");
    std::string out(s_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

  bool at_nil() const {
    // NIL in any case, and only when no atom character follows, so "NILS" stays an atom.
    return s_.size() - pos_ >= 3 && upper(s_.substr(pos_, 3)) == "NIL" &&
           (pos_ + 3 == s_.size() || !is_atom_char(s_[pos_ + 3]));
  }

  std::string string() {
    if (peek() == '"') return quoted();
    if (peek() == '{' || peek() == '~') return literal();
    // fail() never returns, so no value is returned after it.
    fail("expected a string");
  }

  std::optional<std::string> nstring() {
    if (at_nil()) {
      pos_ += 3;
      return std::nullopt;
    }
    return string();
  }

  std::string astring() {
    // An unquoted astring may also hold "]", which an atom may not.
    if (peek() == '"' || peek() == '{' || peek() == '~') return string();
    std::size_t start = pos_;
    while (!at_end() && (is_atom_char(s_[pos_]) || s_[pos_] == ']')) ++pos_;
    if (pos_ == start) fail("expected an atom or a string");
    return std::string(s_.substr(start, pos_ - start));
  }

  // A flag or attribute: an atom, optionally after a backslash; "\*" too.
  std::string flag() {
    std::size_t start = pos_;
    eat('\\');
    if (eat('*')) return std::string(s_.substr(start, pos_ - start));
    while (!at_end() && is_atom_char(s_[pos_])) ++pos_;
    if (pos_ == start) fail("expected a flag");
    return std::string(s_.substr(start, pos_ - start));
  }

  std::vector<std::string> flag_list() {
    expect('(');
    std::vector<std::string> out;
    while (!eat(')')) {
      if (!out.empty()) sp();
      out.push_back(flag());
    }
    return out;
  }

  // Skips any value: a list, a string, NIL, a number or an atom.
  void skip_value(int depth = 0) {
    // The depth bound keeps deeply nested lists from using up the stack.
    if (depth > 64) fail("values nested too deeply");
    char c = peek();
    if (c == '(') {
      ++pos_;
      bool first = true;
      while (!eat(')')) {
        if (!first) sp();
        first = false;
        skip_value(depth + 1);
      }
    } else if (c == '"' || c == '{' || c == '~') {
      string();
    } else {
      std::size_t start = pos_;
      while (!at_end() && (is_atom_char(s_[pos_]) || s_[pos_] == '\\' || s_[pos_] == '[' || s_[pos_] == ']')) ++pos_;
      if (pos_ == start) fail("expected a value");
    }
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// " [UIDNEXT 5] Done\r\n" gives code "UIDNEXT 5" and text "Done"; an answer with no space after
// its status word has neither.
StatusInfo status_rest(Cursor& c, Status status) {
  StatusInfo info;
  info.status = status;
  if (c.eat(' ')) {
    if (c.eat('[')) {
      // A code is read up to its first "]", so it cannot hold one.
      info.code = std::string(c.until_any("]"));
      c.expect(']');
      c.eat(' ');
    }
    info.text = std::string(c.rest_of_line());
  }
  c.eol();
  return info;
}

std::optional<Status> status_word(std::string_view word) {
  auto w = upper(word);
  if (w == "OK") return Status::ok;
  if (w == "NO") return Status::no;
  if (w == "BAD") return Status::bad;
  if (w == "PREAUTH") return Status::preauth;
  if (w == "BYE") return Status::bye;
  return std::nullopt;
}

Fetch fetch_items(Cursor& c, std::uint32_t seq) {
  Fetch f;
  f.seq = seq;
  // RFC 3501 7.4.2 puts the items in parentheses. Some servers send an
  // unsolicited flag change as "* 2 FETCH FLAGS (\Seen)": items without
  // them are read too, up to the end of the line, which leaves no doubt
  // where they end.
  const bool bare = !c.eat('(');
  // A bare FETCH with nothing after it holds no item and fails.
  if (bare && c.at_eol()) c.fail("expected a FETCH item");
  bool first = true;
  while (bare ? !c.at_eol() : !c.eat(')')) {
    if (!first) c.sp();
    first = false;
    // Item names stop at "[", so "BODY[TEXT]" gives "BODY" and the section is read next.
    std::string name = upper(c.until_any(" [()"));
    if (name.empty()) c.fail("expected a FETCH item");
    if (name == "UID") {
      c.sp();
      f.uid = c.number<std::uint32_t>();
    } else if (name == "FLAGS") {
      c.sp();
      f.flags = c.flag_list();
    } else if (name == "INTERNALDATE") {
      c.sp();
      auto text = c.quoted();
      f.internal_date = parse_internal_date(text);
      if (!f.internal_date) c.fail("unreadable INTERNALDATE");
    } else if (name == "RFC822.SIZE") {
      c.sp();
      f.size = c.number<std::uint64_t>();
    } else if ((name == "BODY" || name == "BINARY" || name == "BODY.PEEK") && c.peek() == '[') {
      c.expect('[');
      std::string section = upper(c.until_any("]"));
      c.expect(']');
      // The "<origin>" of a partial fetch is read and dropped; the section is stored without it.
      if (c.eat('<')) {
        c.number<std::uint64_t>();
        c.expect('>');
      }
      c.sp();
      f.sections.push_back({std::move(section), c.nstring()});
    } else if (name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
      c.sp();
      // "RFC822.HEADER" minus its first seven bytes is "HEADER", so RFC822 items are stored under
      // the BODY section they stand for, RFC822 itself under "".
      std::string section = name == "RFC822" ? "" : name.substr(7);
      f.sections.push_back({std::move(section), c.nstring()});
    } else {
      // ENVELOPE, BODYSTRUCTURE, MODSEQ and whatever else a server adds.
      c.sp();
      c.skip_value();
    }
  }
  return f;
}

Response untagged(Cursor& c) {
  if (c.peek() >= '0' && c.peek() <= '9') {
    auto n = c.number<std::uint32_t>();
    c.sp();
    auto kind = upper(c.atom());
    if (kind == "EXISTS" || kind == "RECENT" || kind == "EXPUNGE") {
      c.eol();
      return Counter{kind == "EXISTS" ? Counter::exists : kind == "RECENT" ? Counter::recent : Counter::expunge, n};
    }
    if (kind == "FETCH") {
      c.sp();
      auto f = fetch_items(c, n);
      c.eol();
      return f;
    }
    c.rest_of_line();
    return Other{kind};
  }
  auto word = c.atom();
  if (auto status = status_word(word)) return UntaggedStatus{status_rest(c, *status)};
  auto name = upper(word);
  if (name == "CAPABILITY") {
    Capabilities caps;
    while (c.eat(' ')) {
      // A trailing space at the line end ends the list.
      if (c.at_eol()) break;
      caps.names.push_back(upper(c.until_any(" ")));
    }
    c.eol();
    return caps;
  }
  if (name == "FLAGS") {
    c.sp();
    FlagList list{c.flag_list()};
    c.eol();
    return list;
  }
  if (name == "SEARCH") {
    SearchResult result;
    while (c.eat(' ')) {
      if (c.at_eol()) break;
      if (c.peek() == '(') {  // RFC 7162: (MODSEQ n)
        c.skip_value();
        continue;
      }
      result.numbers.push_back(c.number<std::uint32_t>());
    }
    c.eol();
    return result;
  }
  if (name == "LIST" || name == "LSUB") {
    ListEntry entry;
    c.sp();
    entry.attributes = c.flag_list();
    c.sp();
    // A NIL delimiter is read as an atom, and no delimiter is set.
    if (c.at_nil()) {
      c.atom();
    } else {
      auto delimiter = c.quoted();
      if (delimiter.size() != 1) c.fail("mailbox delimiter is not one character");
      entry.delimiter = delimiter[0];
    }
    c.sp();
    entry.name = c.astring();
    if (c.eat(' ')) c.skip_value();  // RFC 5258 extended data
    c.eol();
    return entry;
  }
  if (name == "STATUS") {
    MailboxStatus status;
    c.sp();
    status.name = c.astring();
    c.sp();
    c.expect('(');
    bool first = true;
    while (!c.eat(')')) {
      if (!first) c.sp();
      first = false;
      std::string item = upper(c.atom());
      c.sp();
      if (item == "MESSAGES") {
        status.messages = c.number<std::uint32_t>();
      } else if (item == "UIDNEXT") {
        status.uid_next = c.number<std::uint32_t>();
      } else if (item == "UIDVALIDITY") {
        status.uid_validity = c.number<std::uint32_t>();
      } else if (item == "HIGHESTMODSEQ") {
        status.highest_modseq = c.number<std::uint64_t>();
      } else {
        c.skip_value();  // RECENT, UNSEEN, SIZE and what else a server adds
      }
    }
    c.eol();
    return status;
  }
  c.rest_of_line();
  c.eol();
  return Other{name};
}

}  // namespace

// The first byte decides the form: "+" a continuation, "*" an untagged answer, anything else a
// tag.
Response parse_response(std::string_view raw) {
  Cursor c(raw);
  if (c.eat('+')) {
    Continuation cont;
    if (c.eat(' ')) cont.text = std::string(c.rest_of_line());
    c.eol();
    return cont;
  }
  if (c.eat('*')) {
    c.sp();
    return untagged(c);
  }
  Tagged t;
  t.tag = std::string(c.atom());
  c.sp();
  auto status = status_word(c.atom());
  // PREAUTH and BYE come only untagged, so a tagged one fails the parse.
  if (!status || *status == Status::preauth || *status == Status::bye) c.fail("expected OK, NO or BAD");
  t.info = status_rest(c, *status);
  return t;
}

// Only untagged answers get a summary; `name` is set only when the word ends at a space or the
// line end.
std::optional<Unreadable> unreadable(std::string_view raw, std::string what) {
  if (raw.size() < 2 || raw[0] != '*' || raw[1] != ' ') return std::nullopt;
  // Kept for the user: the first line, cut short, since a literal may
  // follow it with anything.
  std::string_view first = raw.substr(0, raw.find_first_of("\r\n"));
  std::string line(first.substr(0, 200));
  if (first.size() > 200) line += "...";
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  Unreadable out{std::move(what), std::move(line), std::nullopt, ""};
  std::string_view rest = first.substr(2);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  std::uint32_t number = 0;
  // "* 7 FETCH (junk" gives number 7 and name "FETCH".
  if (digits > 0 && digits < rest.size() && rest[digits] == ' ' &&
      std::from_chars(rest.data(), rest.data() + digits, number).ec == std::errc()) {
    out.number = number;
    rest.remove_prefix(digits + 1);
  }
  std::size_t word = 0;
  while (word < rest.size() && is_atom_char(rest[word])) ++word;
  if (word == rest.size() || rest[word] == ' ') out.name = upper(rest.substr(0, word));
  return out;
}

std::optional<std::int64_t> parse_internal_date(std::string_view s) {
  // dd-Mon-yyyy hh:mm:ss +zzzz
  if (s.size() == 26 && s[0] == ' ') s.remove_prefix(1);
  if (s.size() != 25 && s.size() != 26) return std::nullopt;
  auto num = [](std::string_view t, int& out) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
  };
  std::size_t d = s.size() == 26 ? 2 : 1;
  int day, year, hh, mm, ss, zone;
  if (!num(s.substr(0, d), day) || s[d] != '-') return std::nullopt;
  static constexpr std::string_view months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  auto mon = upper(s.substr(d + 1, 3));
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (mon == months[i]) month = i + 1;
  }
  std::string_view rest = s.substr(d + 4);  // "-yyyy hh:mm:ss +zzzz"
  if (month == 0 || rest.size() != 20 || rest[0] != '-' || rest[5] != ' ' || rest[8] != ':' || rest[11] != ':' ||
      rest[14] != ' ' || (rest[15] != '+' && rest[15] != '-')) {
    return std::nullopt;
  }
  if (!num(rest.substr(1, 4), year) || !num(rest.substr(6, 2), hh) || !num(rest.substr(9, 2), mm) ||
      !num(rest.substr(12, 2), ss) || !num(rest.substr(16, 4), zone)) {
    return std::nullopt;
  }
  // A second of 60 is let through; the day is not checked against its month's length.
  if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  // Days from the civil date (H. Hinnant's algorithm).
  int y = year - (month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  // "+0530" parses as 530, giving 5 * 3600 + 30 * 60 = 19800, which is subtracted to reach UTC;
  // "-0800" adds 28800.
  std::int64_t offset = (zone / 100) * 3600 + (zone % 100) * 60;
  if (rest[15] == '-') offset = -offset;
  return days * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

}  // namespace imap
