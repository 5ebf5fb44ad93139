#include "model/records.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "model/text.hpp"

bool ServerSettings::is_on_this_computer() const {
  std::string_view name = model::trim_unicode_space(host);
  while (!name.empty() && name.front() == '[') name.remove_prefix(1);
  while (!name.empty() && name.back() == ']') name.remove_suffix(1);
  const std::string lowered = model::ascii_lower(name);
  if (lowered == "localhost") return true;
  // inet_pton reads a C string: a NUL inside the text would cut it short.
  if (lowered.find('\0') != std::string::npos) return false;

  // glibc's inet_pton takes only the strict dotted-quad form for IPv4 (no
  // leading zeros, no short forms) and no zone index for IPv6.
  unsigned char v4[4];
  if (inet_pton(AF_INET, lowered.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, lowered.c_str(), v6) == 1) {
    // Only ::1 itself; IPv4-mapped loopback forms are not accepted.
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6, loopback, sizeof v6) == 0;
  }
  return false;
}

bool AccountSettings::is_gmail() const {
  if (oauth) return true;
  if (!imap) return false;
  const std::string host = model::ascii_lower(model::trim_unicode_space(imap->host));
  return host == kGmailImapHost || host == kGoogleMailImapHost;
}

namespace {

// The text after a scheme of `length` bytes, skipped by count; none when the
// text is shorter or the cut falls inside a multi-byte character.
std::optional<std::string_view> after_scheme(std::string_view text, std::size_t length) {
  if (text.size() < length) return std::nullopt;
  if (text.size() > length && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) return std::nullopt;
  return text.substr(length);
}

}  // namespace

std::optional<std::string> Unsubscribe::destination(std::string_view kind) const {
  if (kind == "mail") {
    if (!mailto) return std::nullopt;
    auto rest = after_scheme(*mailto, 7);  // "mailto:"
    if (!rest) return std::nullopt;
    return std::string(rest->substr(0, rest->find('?')));
  }
  if (!https) return std::nullopt;
  auto rest = after_scheme(*https, 8);  // "https://"
  if (!rest) return std::nullopt;
  std::string_view authority = rest->substr(0, rest->find_first_of("#/?"));
  // RFC 3986 section 3.2.1: user information ends at the last "@" of the
  // authority; showing it would let "bank.example@evil.example" pass for a bank.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}
