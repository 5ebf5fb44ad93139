#include "smtp/address.hpp"

#include <vector>

#include "error/error.hpp"
#include "platform/encoding.hpp"

namespace smtp {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// atext of RFC 5322, plus any byte of a UTF-8 sequence (RFC 6532).
bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char previous = 0;
  for (char c : s) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(c))) {
      return false;
    }
    previous = c;
  }
  return true;
}

// A quoted local part: printable characters and quoted pairs, no controls.
bool is_quoted_local(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '"') return false;
    if (c == '\\') {
      if (++i + 1 >= s.size()) return false;
      auto q = static_cast<unsigned char>(s[i]);
      if (q < 0x20 || q == 0x7f) return false;
    }
  }
  return true;
}

bool is_domain(std::string_view s) {
  if (s.size() > 255) return false;
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    for (char c : s.substr(1, s.size() - 2)) {
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7f || c == '[' || c == ']' || c == '\\') return false;
    }
    return s.size() > 2;
  }
  std::size_t label = 0;
  char previous = '.';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      bool ok = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
    }
    previous = c;
  }
  return label > 0 && previous != '-';
}

}  // namespace

std::string parse_address(std::string_view text) {
  std::string_view s = trim(text);
  if (!platform::is_valid_utf8(s)) throw Error("Invalid input");
  if (s.find('<') != std::string_view::npos || s.find('>') != std::string_view::npos)
    throw Error("Unbalanced angle bracket");
  auto at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) throw Error("Missing domain or user");
  std::string_view user = s.substr(0, at), domain = s.substr(at + 1);
  if (!is_dot_atom(user) && !is_quoted_local(user)) throw Error("Invalid email user");
  if (!is_domain(domain)) throw Error("Invalid email domain");
  return std::string(s);
}

Mailbox parse_mailbox(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) throw Error("Invalid input");
  if (!platform::is_valid_utf8(s)) throw Error("Invalid input");
  // The display name may be quoted and may then hold angle brackets.
  std::size_t scan = 0;
  std::string name;
  if (s.front() == '"') {
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      name += s[i];
    }
    if (i >= s.size()) throw Error("Invalid input");
    scan = i + 1;
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw Error("Invalid input");
  }
  auto open = s.find('<', scan);
  auto close = s.find('>', scan);
  if (open == std::string_view::npos && close == std::string_view::npos) {
    // Without angle brackets the quotes were a quoted local part ("a,b"@x).
    return Mailbox{"", parse_address(s)};
  }
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 1 != s.size() ||
      s.find('<', open + 1) != std::string_view::npos || s.find('>', close + 1) != std::string_view::npos)
    throw Error("Unbalanced angle bracket");
  std::string_view between = trim(s.substr(scan, open - scan));
  if (scan == 0) {
    name = std::string(between);
    for (char c : name) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '"') throw Error("Invalid input");
    }
  } else if (!between.empty()) {
    throw Error("Invalid input");
  }
  return Mailbox{name, parse_address(s.substr(open + 1, close - open - 1))};
}

std::string envelope_address(std::string_view text) {
  std::string address = parse_address(text);
  if (address.size() > kLongestAddress) throw Error("Invalid input");
  return address;
}

namespace {

// For each '"', '(' and '<' of the text, the index just past the partner that
// closes the quoted name, comment or angle address it opens, or npos when it
// is plain text: it has no partner, or taking it as a group would put a
// separator and an address ('@', '<' or '>') inside one name or comment, so
// a group never merges two entries ("x :-( <a@x>, y :-) <b@x>"). Found in
// passes over the text, so that text full of unpaired characters costs no
// more than any other. The page reads address lists by the same rule.
std::vector<std::size_t> group_ends(std::string_view s) {
  constexpr auto none = std::string_view::npos;
  const std::size_t n = s.size();
  std::vector<std::size_t> ends(n, none);
  std::vector<std::size_t> separators(n + 1, 0), addressy(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    separators[i + 1] = separators[i] + (s[i] == ',' || s[i] == ';' ? 1 : 0);
    addressy[i + 1] = addressy[i] + (s[i] == '@' || s[i] == '<' || s[i] == '>' ? 1 : 0);
  }
  auto swallows = [&](std::size_t open, std::size_t close) {
    return separators[close] - separators[open + 1] > 0 && addressy[close] - addressy[open + 1] > 0;
  };
  // Parentheses pair with nesting (RFC 5322 section 3.2.2); a quote with the
  // next quote; a backslash keeps the character after it from counting.
  std::vector<std::size_t> opened;
  std::size_t quote = none;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      if (quote != none && !swallows(quote, i)) ends[quote] = i + 1;
      quote = i;
    } else if (c == '(') {
      opened.push_back(i);
    } else if (c == ')' && !opened.empty()) {
      const std::size_t open = opened.back();
      opened.pop_back();
      if (!swallows(open, i)) ends[open] = i + 1;
    }
  }
  // A '<' pairs with the next '>' when no other '<' comes first.
  std::size_t close = none;
  for (std::size_t i = n; i-- > 0;) {
    if (s[i] == '>') {
      close = i;
    } else if (s[i] == '<') {
      if (close != none) ends[i] = close + 1;
      close = none;
    }
  }
  return ends;
}

}  // namespace

std::vector<std::string> split_address_list(std::string_view s) {
  const std::vector<std::size_t> ends = group_ends(s);
  std::vector<std::string> entries;
  std::size_t start = 0;
  auto finish = [&](std::size_t end) {
    std::string_view entry = trim(s.substr(start, end - start));
    if (!entry.empty()) entries.emplace_back(entry);
    start = end + 1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ',' || c == ';') {
      finish(i);
    } else if ((c == '"' || c == '(' || c == '<') && ends[i] != std::string_view::npos) {
      i = ends[i] - 1;
    }
  }
  finish(s.size());
  return entries;
}

}  // namespace smtp
