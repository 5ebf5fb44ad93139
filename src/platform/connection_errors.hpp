#pragma once

// The sentence a failed connection to a mail server shows the user.

#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

// A certificate that the trust store or the host name check refused names the
// host and says so; any other failure of resolving, connecting, the TLS
// handshake or the connection itself says what the user can check (server
// name, port, encryption), followed by the library's own text.
std::string connection_failure(const std::string& host, std::uint16_t port, const std::error_code& code);

}  // namespace platform
