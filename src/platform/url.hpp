#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Absolute URLs read by the WHATWG URL Standard's basic parser, without a
// base URL and with UTF-8 as the only encoding. The special schemes (http,
// https, ws, wss, ftp, file) are read in full: tabs and line breaks dropped,
// "\" read as "/", user information, host names through IDNA (UTS #46,
// non-transitional), the IPv4 number forms, IPv6, default ports left out,
// "." and ".." segments resolved and the standard's percent-encode sets.
// Other schemes are read with the same rules (an opaque host, an opaque path
// or a path of segments) without the special schemes' host handling.
namespace platform {

struct Url {
  std::string scheme;               // lower case, without ":"
  std::string username;             // percent-encoded
  std::string password;             // percent-encoded
  std::optional<std::string> host;  // serialised: a domain, IPv4 dotted, [IPv6]
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                 // serialised path (opaque or "/"-joined)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialisation (the standard's "href").
  std::string href() const;
  // The host without the brackets of an IPv6 address.
  std::string hostname() const;
  bool special() const;
};

// None when the text is not a valid absolute URL.
std::optional<Url> parse_url(std::string_view input);

}  // namespace platform
