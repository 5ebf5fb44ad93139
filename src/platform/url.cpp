/*
 * Parses absolute URL strings into Url records in the manner of the URL standard, without a base:
 * parse_url cleans the input, reads the scheme, then an authority (userinfo, host, port), a path,
 * a query and a fragment, percent-encoding each part with its own encode set. Hosts go through
 * parse_host, which turns bracketed text into compressed IPv6 form, keeps non-special hosts
 * opaque, and sends special ones through percent-decoding, IDNA and IPv4 number parsing. Url::href
 * joins the stored, already encoded parts back into one string.
 */
#include "platform/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/text.hpp"
#include "platform/encoding.hpp"

namespace platform {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The schemes whose URLs always get a host and a segmented path, and for which a backslash counts
// as a slash.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// A port equal to this value is not stored; schemes without one keep any explicit port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Controls, DEL and every byte above 0x7e, which covers all bytes of multi-byte UTF-8, are encoded
// in every set; the switch only adds printable characters per set.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  // Reached only for a value outside the enumeration.
  return true;
}

// Appends text to out, replacing each byte of the set with a percent sign and two uppercase hex
// digits, for example byte 0xE9 as %E9; other bytes are copied.
void encode_into(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
}

// A percent sign not followed by two hex digits is copied as is; decoded bytes are not checked for
// UTF-8 here.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Characters that refuse an opaque host of a non-special URL; forbidden_domain adds the remaining
// controls, percent and DEL for special hosts.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f; }

// --- IPv4 -----------------------------------------------------------------

// An IPv4 number part: decimal, 0x hexadecimal or 0 octal. Values beyond
// 2^32 are clamped there, which every caller refuses anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part, as between two dots, is not a number.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Clamping keeps value from overflowing on long digit strings while staying above every limit
    // parse_ipv4 allows.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// Always returns at least one part: an empty text gives one empty part, and a trailing dot gives
// an empty last part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a special host must be an IPv4 address: after dropping one trailing empty label,
// the last label is all digits or parses as an IPv4 number. example.com. ends in com and stays a
// domain, while foo.0x ends in a number and is then refused by parse_ipv4 because foo is not one.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

// Up to four numbers: all but the last must fit a byte, and the last fills the remaining bytes.
// For 0x7f.1 the numbers are 127 and 1, the last must stay below 2^24, and the address 127<<24
// plus 1 is written as 127.0.0.1.
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// --- IPv6 -----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  // Reads the text between the brackets into eight 16-bit pieces; compress records the piece index
  // where a :: stood, and the pieces read after it are moved to the end once all are read.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> char { return i < n ? input[i] : '\0'; };
  // A leading colon must be a double colon; it counts as compression right after piece 0, so for
  // ::1 compress is 1 and the 1 first lands in piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form one piece; a fifth digit then fails the tests below.
    while (length < 4 && p < n && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A dot after hex digits starts an embedded dotted IPv4 tail: the digits are re-read as
    // decimal, four numbers of at most 255 without leading zeros fill two pieces, and the tail
    // must end the input.
    if (at(p) == '.' && p < n) {
      if (length == 0) return std::nullopt;
      p -= length;
      // The IPv4 tail needs two free pieces.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p)) || p >= n) return std::nullopt;
        while (p < n && is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        // Two numbers make one 16-bit piece, for example 192.168 gives 0xc0a8.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':' && p < n) {
      ++p;
      // A colon may not end the input; a second colon right after it is taken as compression on
      // the next turn.
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces read after the compression point are swapped to the end from piece 7 backwards; for
  // ::1, one swap moves piece 1 to piece 7. Without compression exactly eight pieces are required.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // best starts at 1 so a lone zero piece is never compressed, and a later run wins only when
  // strictly longer. For 1:0:0:2:0:0:0:3 the run at piece 4 is compressed, giving [1:0:0:2::3].
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  // After the compression colon the zero pieces of the run are skipped; pieces are written in
  // lowercase hex without leading zeros.
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At piece 0 both colons are written here; elsewhere the previous piece already wrote one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    std::uint16_t v = address[i];
    do {
      hex.insert(hex.begin(), digits[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Hosts ----------------------------------------------------------------

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && model::ascii_iequals(label.substr(0, 4), "xn--");
}

// One label through UTS #46 processing (non-transitional) and Punycode.
std::optional<std::string> label_to_ascii(const std::string& label) {
  // Plain ASCII labels without the xn-- prefix are only lowercased; xn-- labels and non-ASCII ones
  // go to libidn2 so their Punycode is checked or produced, and any error refuses the whole host.
  bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && !starts_with_xn(label)) return model::ascii_lower(label);
  char* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                          reinterpret_cast<std::uint8_t**>(&output), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // The buffer libidn2 allocates is freed on every path, also when it reports an error.
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || !output) return std::nullopt;
  return std::string(output);
}

// The standard's domain to ASCII, with CheckHyphens off and no length
// limits: labels are split at the four full stops UTS #46 knows, and only
// labels that are not plain ASCII go through IDNA.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // These three byte sequences are full stops other than the ASCII one; each separates labels like
  // a dot and is written as a dot.
  static constexpr std::string_view other_stops[] = {"\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbd\xa1"};
  std::string out;
  std::string label;
  auto flush = [&]() -> bool {
    std::optional<std::string> ascii = label_to_ascii(label);
    if (!ascii) return false;
    out += *ascii;
    label.clear();
    return true;
  };
  for (std::size_t i = 0; i < domain.size();) {
    bool stop = domain[i] == '.';
    std::size_t width = 1;
    for (std::string_view s : other_stops) {
      if (domain.substr(i, s.size()) == s) {
        stop = true;
        width = s.size();
      }
    }
    if (stop) {
      // Empty labels are not passed to IDNA, so the dots of a.. are kept as written.
      if (!label.empty() && !flush()) return std::nullopt;
      out += '.';
    } else {
      label += domain.substr(i, width);
    }
    i += width;
  }
  if (!label.empty() && !flush()) return std::nullopt;
  // A domain with no labels and no dots, such as an empty host, is refused.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  // Bracketed text must close with a bracket and hold a valid IPv6 address, which is stored in its
  // compressed form with brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return serialise_ipv6(*pieces);
  }
  // Non-special hosts stay opaque: forbidden characters refuse them, and only controls, DEL and
  // non-ASCII bytes are percent-encoded.
  if (!special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    encode_into(out, input, EncodeSet::c0_control);
    return out;
  }
  std::string domain = percent_decode(input);
  // A decoded host whose bytes valid_utf8 would change is refused.
  if (model::valid_utf8(domain) != domain) return std::nullopt;
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  // A domain ending in a number must be a whole IPv4 address; parse_ipv4 returns its dotted
  // decimal form or refuses the host.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- Paths ----------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || model::ascii_iequals(s, "%2e"); }
// Segments are compared as written in the input, so %2e and %2E stand for a dot as well.
bool double_dot(std::string_view s) {
  return s == ".." || model::ascii_iequals(s, ".%2e") || model::ascii_iequals(s, "%2e.") ||
         model::ascii_iequals(s, "%2e%2e");
}

// Reads a path of segments from `rest` up to "?" or "#", its first
// delimiter already taken off; returns where it stopped.
std::size_t parse_segments(std::string_view rest, bool special, std::vector<std::string>& path) {
  // Each segment is collected percent-encoded in buffer and closed by a slash or the end: ..
  // removes the last segment and . is dropped, and either adds an empty segment when it ends the
  // path, keeping a trailing slash. For a/b/../c the path becomes a, c; for a/.. it becomes one
  // empty segment, written as /.
  std::size_t p = 0;
  std::string buffer;
  for (;;) {
    char c = p < rest.size() ? rest[p] : '\0';
    bool end = p >= rest.size() || c == '?' || c == '#';
    bool slash = !end && (c == '/' || (special && c == '\\'));
    if (end || slash) {
      if (double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!slash) path.emplace_back();
      } else if (single_dot(buffer)) {
        if (!slash) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      if (end) return p;
    } else {
      encode_into(buffer, rest.substr(p, 1), EncodeSet::path);
    }
    ++p;
  }
}

// Bytes up to 0x20, controls and space, are trimmed at the two ends only.
std::string_view trim_c0_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

// An IPv6 host is answered without its brackets; no host gives an empty string, as does the empty
// host of file URLs.
std::string Url::hostname() const {
  if (!host) return {};
  if (host->size() >= 2 && host->front() == '[') return host->substr(1, host->size() - 2);
  return *host;
}

// GCC 12 at -O3 reports an overlapping memcpy inside std::string's
// operator+ of a C string and a temporary string, a known false
// positive of that release: silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Parts are joined as stored, already encoded; userinfo is written only when there is a username
// or a password.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with // would read back as an authority, so /. is put before
    // it: a:/.//x keeps path //x.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::optional<Url> parse_url(std::string_view raw) {
  // Tabs and newlines are removed anywhere in the input, not only at its ends.
  const std::string valid = model::valid_utf8(raw);
  std::string input;
  for (char c : trim_c0_space(valid))
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  // There is no base URL: input without a scheme, such as a relative reference, is refused.
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
          input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  // The scheme is lowercased, so HTTP: is treated as http.
  url.scheme = model::ascii_lower(std::string_view(input).substr(0, colon));
  const bool special = url.special();
  std::string_view rest = std::string_view(input).substr(colon + 1);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  // Special URLs always get a segmented path; other schemes only when the rest begins with a
  // slash.
  bool segments = special;
  if (url.scheme == "file") {
    // File URLs always have a host, empty unless one is named after two slashes; localhost counts
    // as empty.
    url.host = "";
    if (!rest.empty() && is_slash(rest[0])) {
      rest.remove_prefix(1);
      if (!rest.empty() && is_slash(rest[0])) {
        rest.remove_prefix(1);
        std::size_t end = rest.find_first_of("/\\?#");
        std::string_view host = rest.substr(0, end);
        // A two-character drive letter such as C: or C| after the two slashes is not a host: it
        // stays in rest and becomes the first path segment, and the host stays empty.
        bool drive = host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
        if (!drive) {
          if (!host.empty()) {
            std::optional<std::string> parsed = parse_host(host, true);
            if (!parsed) return std::nullopt;
            url.host = *parsed == "localhost" ? "" : *parsed;
          }
          rest.remove_prefix(host.size());
        }
      } else {
        // "file:/path": the one slash starts the path.
      }
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    // Any number of slashes and backslashes, even none, lead into the authority of a special URL,
    // so http:example.com has host example.com.
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    // Non-special URLs have an authority only after exactly two slashes; a:/x gets a path and no
    // host, and a:x an opaque path.
    rest.remove_prefix(2);
    has_authority = true;
    segments = true;
  } else if (!rest.empty() && rest[0] == '/') {
    segments = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
           !(special && rest[end] == '\\'))
      ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last @ ends the userinfo, so a@b@host gives userinfo a@b; the username ends at its first
    // colon, and both parts are encoded with the userinfo set.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      // An @ with nothing after it refuses the URL.
      if (authority.empty()) return std::nullopt;
      std::size_t split = userinfo.find(':');
      encode_into(url.username, userinfo.substr(0, split), EncodeSet::userinfo);
      if (split != std::string_view::npos)
        encode_into(url.password, userinfo.substr(split + 1), EncodeSet::userinfo);
    }
    // The port starts at the first ":" outside brackets.
    std::size_t port_at = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        port_at = i;
        break;
      }
    }
    std::string_view host = authority.substr(0, port_at);
    if (host.empty() && (special || port_at != std::string_view::npos)) return std::nullopt;
    std::optional<std::string> parsed = parse_host(host, special);
    if (!parsed) return std::nullopt;
    url.host = std::move(*parsed);
    if (port_at != std::string_view::npos) {
      std::string_view digits = authority.substr(port_at + 1);
      if (!std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
      if (!digits.empty()) {
        std::uint32_t value = 0;
        for (char c : digits) {
          value = value * 10 + (c - '0');
          if (value > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
      }
    }
  }

  std::size_t stop;
  if (segments) {
    std::vector<std::string> path;
    bool empty_path = !special && (rest.empty() || rest[0] == '?' || rest[0] == '#');
    // stop is measured in rest after this leading slash is removed, and rest is cut by it below.
    if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    stop = empty_path ? 0 : parse_segments(rest, special, path);
    for (const std::string& segment : path) url.path += "/" + segment;
  } else {
    stop = rest.find_first_of("?#");
    if (stop == std::string_view::npos) stop = rest.size();
    // An opaque path keeps everything up to ? or #, with only controls, DEL and non-ASCII bytes
    // encoded.
    encode_into(url.path, rest.substr(0, stop), EncodeSet::c0_control);
  }
  rest.remove_prefix(stop);
  if (!rest.empty() && rest[0] == '?') {
    std::size_t hash = rest.find('#');
    url.query.emplace();
    // hash is an index in rest, which still starts with ?, so the query spans hash - 1 characters;
    // special schemes also encode the apostrophe.
    encode_into(*url.query, rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                special ? EncodeSet::special_query : EncodeSet::query);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest[0] == '#') {
    url.fragment.emplace();
    // The fragment is everything after the first # to the end, including any later # characters.
    encode_into(*url.fragment, rest.substr(1), EncodeSet::fragment);
  }
  return url;
}

}  // namespace platform
