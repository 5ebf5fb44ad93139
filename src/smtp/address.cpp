#include "smtp/address.hpp"

#include <algorithm>
#include <vector>

#include "error/error.hpp"
#include "model/blank.hpp"
#include "model/joiners.hpp"
#include "model/text.hpp"
#include "platform/encoding.hpp"

namespace smtp {
namespace {

// White space and invisible characters around an entry, a name or an address
// in brackets are what a list pasted from a web page or a document carries
// unseen (a no-break space after a comma): they go, as plain spaces do. The
// page trims the same characters.
std::string_view trim(std::string_view s) { return model::trim_blank(s); }

// Where the text holds a character that makes a look-alike address: one
// that is never part of an address (model::is_lookalike_maker) other than
// the plain space, which a quoted local part may hold, or a joiner or tag
// that joins nothing (model::stray_joiner_at). The joiners and selectors
// that Persian, Indic and emoji words are written with are letters here.
// The byte offset of the first, or npos.
std::size_t lookalike_maker_at(std::string_view s) {
  const std::size_t stray = model::stray_joiner_at(s);
  for (std::size_t i = 0; i < s.size() && i < stray;) {
    const std::size_t at = i;
    const char32_t c = model::next_scalar(s, i);
    if (c != U' ' && model::is_lookalike_maker(c)) return at;
  }
  return stray;
}

bool holds_lookalike_maker(std::string_view s) { return lookalike_maker_at(s) != std::string_view::npos; }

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

// The text with each comment outside a quoted string ("ann@x.org (Ann)")
// replaced by a space. A comment nests and may hold quoted pairs; a '('
// without its partner is kept as text, and so fails as an address.
std::string without_comments(std::string_view s) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted || c != '(') {
      out += c;
      if (quoted && c == '\\' && i + 1 < s.size()) out += s[++i];
      else if (c == '"') quoted = !quoted;
      continue;
    }
    std::size_t depth = 0, end = i;
    for (; end < s.size(); ++end) {
      if (s[end] == '\\') ++end;
      else if (s[end] == '(') ++depth;
      else if (s[end] == ')' && --depth == 0) break;
    }
    if (end >= s.size()) {
      out += s.substr(i);
      break;
    }
    out += ' ';
    i = end;
  }
  return out;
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
  if ((!is_dot_atom(user) && !is_quoted_local(user)) || holds_lookalike_maker(user)) throw Error("Invalid email user");
  if (!is_domain(domain) || holds_lookalike_maker(domain)) throw Error("Invalid email domain");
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
  // The address is in the angle brackets that end the mailbox; a '<' or '>'
  // before them belongs to a name without quotes ("Less < more <lm@x.org>").
  if (s.find_first_of("<>", scan) == std::string_view::npos) {
    // Without angle brackets the quotes were a quoted local part ("a,b"@x),
    // and a comment around the address is no part of it.
    return Mailbox{"", parse_address(without_comments(s))};
  }
  const std::size_t open = s.rfind('<');
  const std::size_t close = s.size() - 1;
  if (s.back() != '>' || open == std::string_view::npos || open < scan) throw Error("Unbalanced angle bracket");
  std::string_view between = trim(s.substr(scan, open - scan));
  if (scan == 0) {
    name = std::string(between);
    for (char c : name) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '"') throw Error("Invalid input");
    }
    // A whole address in brackets before the last one is a second recipient
    // whose separator is missing, not a name: it must not go unsent.
    const auto lone = name.find('<');
    if (lone != std::string::npos && name.find('>', lone) != std::string::npos) throw Error("Unbalanced angle bracket");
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

std::string unseen_character_note(std::string_view entry) {
  std::string_view s = trim(entry);
  if (!platform::is_valid_utf8(s)) return {};
  // The address as parse_mailbox finds it: after a quoted name, in the
  // angle brackets that end the mailbox, else the entry less its comments.
  std::size_t scan = 0;
  if (!s.empty() && s.front() == '"') {
    for (scan = 1; scan < s.size() && s[scan] != '"'; ++scan)
      if (s[scan] == '\\') ++scan;
    scan = std::min(scan + 1, s.size());
  }
  std::string bare;
  std::string_view address;
  if (s.find_first_of("<>", scan) == std::string_view::npos) {
    bare = without_comments(s);
    address = trim(bare);
  } else {
    const std::size_t open = s.rfind('<');
    if (s.back() != '>' || open == std::string_view::npos || open < scan) return {};
    address = trim(s.substr(open + 1, s.size() - open - 2));
  }
  // The local part and the domain are read apart, as parse_address does.
  const std::size_t at_sign = address.rfind('@');
  std::size_t at = lookalike_maker_at(address.substr(0, at_sign));
  if (at == std::string_view::npos && at_sign != std::string_view::npos) {
    at = lookalike_maker_at(address.substr(at_sign + 1));
    if (at != std::string_view::npos) at += at_sign + 1;
  }
  if (at == std::string_view::npos) return {};
  std::size_t next = at;
  const std::string name = model::blank_name(model::next_scalar(address, next));
  const std::string_view before = address.substr(0, at);
  return "It contains " + name +
         (before.empty() ? std::string(" at the start of the address.") : " after \"" + std::string(before) + "\".");
}

std::string refused_address(std::string_view entry) {
  const std::string note = unseen_character_note(entry);
  return "\"" + std::string(entry) + "\" is not a valid email address." + (note.empty() ? "" : " " + note);
}

namespace {

// Where each quoted name, comment or angle address of the text ends.
struct Groups {
  // For each '"', '(' and '<', the index just past the partner that closes
  // the group it opens, or npos when it is plain text: it has no partner, or
  // taking it as a group would put a separator and an address ('@', '<' or
  // '>') inside one name or comment, so a stray character never merges two
  // entries ("x :-( <a@x>, y :-) <b@x>").
  std::vector<std::size_t> ends;
  // For each '"', the index just past the next unescaped '"', or npos. A
  // quoted string that begins an entry runs to it whatever it holds: that is
  // how a name with a comma and an address is written ("Smith, Ann
  // <ann@x.org>" <ann@x.org>), by this program and by others.
  std::vector<std::size_t> quote_partners;
};

// Found in passes over the text, so that text full of unpaired characters
// costs no more than any other. The page reads address lists by the same rule.
Groups groups_of(std::string_view s) {
  constexpr auto none = std::string_view::npos;
  const std::size_t n = s.size();
  Groups groups{std::vector<std::size_t>(n, none), std::vector<std::size_t>(n, none)};
  std::vector<std::size_t>& ends = groups.ends;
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
      if (quote != none) {
        groups.quote_partners[quote] = i + 1;
        if (!swallows(quote, i)) ends[quote] = i + 1;
      }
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
  return groups;
}

}  // namespace

std::vector<std::string> split_address_list(std::string_view s) {
  const Groups groups = groups_of(s);
  std::vector<std::string> entries;
  std::size_t start = 0;
  bool at_entry_start = true;  // only blank characters since the last separator
  auto finish = [&](std::size_t end) {
    std::string_view entry = trim(s.substr(start, end - start));
    if (!entry.empty()) entries.emplace_back(entry);
    start = end + 1;
    at_entry_start = true;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ',' || c == ';') {
      finish(i);
      continue;
    }
    if (const std::size_t blank = model::blank_at(s, i)) {
      i += blank - 1;
      continue;
    }
    std::size_t end = std::string_view::npos;
    if (c == '"' && at_entry_start) end = groups.quote_partners[i];
    else if (c == '"' || c == '(' || c == '<') end = groups.ends[i];
    at_entry_start = false;
    if (end != std::string_view::npos) i = end - 1;
  }
  finish(s.size());
  return entries;
}

}  // namespace smtp
