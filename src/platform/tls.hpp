#pragma once

// Client TLS over a connected TCP stream (OpenSSL through asio).

#include <memory>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>

#include "platform/io_stream.hpp"

namespace platform {

struct TlsOptions {
  // A PEM file of trust anchors to use instead of the system's trust store;
  // empty in the shipped program. Tests pass their own certificate authority.
  std::string ca_file;
};

// Whether the text is a host name or an IP address usable as a TLS server name.
bool is_valid_server_name(const std::string& host);

// Why the server's certificate was refused, as the verification found it.
enum class CertificateProblem {
  untrusted = 1,  // not signed by an authority the trust store holds (self-signed, for one)
  expired,        // out of its validity period: expired, or not valid yet
  other_name,     // issued for another name or address than the host
  other,          // refused for another reason
};
const std::error_category& certificate_category();
std::error_code make_error_code(CertificateProblem problem);

// Runs the client handshake: the chain is verified against the trust store and
// the certificate must name the host (DNS name or IP address); SNI is sent for
// DNS names (RFC 6066 forbids it for addresses). Throws Error("invalid dns
// name") for an unusable host, std::system_error with the TLS library's text
// for a failed handshake, and with a CertificateProblem for a refused
// certificate.
asio::awaitable<std::unique_ptr<IoStream>> tls_handshake(std::unique_ptr<TcpStream> tcp, const std::string& host,
                                                         const TlsOptions& options);

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::CertificateProblem> : std::true_type {};
