#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parse {

// Whether a stored sender check confirms the sender for an account whose
// trusted receiving server is `expected`: the check must come from that
// server, and DMARC must have passed (or, without a DMARC result, DKIM with an
// aligned signature).
bool sender_confirmed(std::string_view check, const std::optional<std::string>& expected);

}  // namespace parse
