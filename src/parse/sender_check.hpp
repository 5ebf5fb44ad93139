#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace parse {

// What a header block says about its sender and its mailing list.
struct HeaderInfo {
  std::string auth;         // the sender check, e.g. "id=mx.example.com;spf=pass;dkim=pass;dmarc=pass"
  std::string unsubscribe;  // the unsubscribe data as JSON text, or empty
};

// Reads the topmost Authentication-Results header (RFC 8601) and the
// List-Unsubscribe (RFC 2369) and List-Unsubscribe-Post (RFC 8058) headers of a
// header block or whole message. Header values are read raw, not decoded.
// Never fails: unreadable input gives two empty texts.
HeaderInfo header_info(std::string_view raw);

namespace detail {
// header_info over a message already parsed (parse_header shares its parse).
HeaderInfo header_info_of(GMimeMessage* message);
}  // namespace detail

// Whether a stored sender check confirms the sender for an account whose
// trusted receiving server is `expected`: the check must come from that
// server, and DMARC must have passed (or, without a DMARC result, DKIM with an
// aligned signature).
bool sender_confirmed(std::string_view check, const std::optional<std::string>& expected);

}  // namespace parse
