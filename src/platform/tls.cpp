/*
 * Turns a connected TCP socket into a verified TLS client stream. tls_handshake accepts only an IP
 * literal or a DNS name as the host, builds a fresh context for each connection (SSLv2, SSLv3, TLS
 * 1.0 and 1.1 refused, peer verification against the system's default paths or a given CA file),
 * asks OpenSSL to check the certificate against that host or address, sets the server name for
 * names, then runs the handshake. A refused certificate surfaces as a code of the certificate
 * category, mapped from OpenSSL's verify result; any other failure is rethrown as the handshake's
 * own error.
 */
#include "platform/tls.hpp"

#include <openssl/ssl.h>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "error/error.hpp"

namespace platform {
namespace {

bool is_ip_literal(const std::string& host) {
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Accepts one trailing dot, at most 253 characters, and labels of 1 to 63 letters, digits, hyphens
// or underscores that neither start nor end with a hyphen. "mail.example.com." passes; "a..b"
// fails at the second dot with an empty label; "a-.b" fails at the dot after the hyphen.
bool is_dns_name(const std::string& host) {
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
    }
    previous = c;
  }
  // Catches a hyphen ending the last label, which no dot follows to check it.
  return previous != '-';
}

class TlsStream final : public IoStream {
 public:
  TlsStream(asio::ip::tcp::socket socket, std::unique_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(socket), *context_) {}

  asio::ssl::stream<asio::ip::tcp::socket>& stream() { return stream_; }

  // Returns 0 once the peer is gone, so a caller reads a zero count as end of stream, never as an
  // error.
  asio::awaitable<std::size_t> read(asio::mutable_buffer into) override {
    asio::error_code ec;
    std::size_t n = co_await stream_.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
    // close_notify, or a close without it: either way the peer is gone. A
    // close in the middle of an answer is caught by the protocol above.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return 0;
    if (ec) throw std::system_error(ec);
    co_return n;
  }

  asio::awaitable<void> write(asio::const_buffer bytes) override {
    co_await asio::async_write(stream_, bytes, asio::use_awaitable);
  }

  // Nothing is held back here: each write completes only once all of its bytes have been handed
  // down.
  asio::awaitable<void> flush() override { co_return; }

  asio::awaitable<void> shutdown() override { co_await stream_.async_shutdown(asio::use_awaitable); }

  asio::awaitable<void> write_vectored(std::span<const asio::const_buffer> buffers) override {
    co_await asio::async_write(stream_, buffers, asio::use_awaitable);
  }

  // Each buffer becomes its own TLS record: gathering brings nothing.
  bool is_write_vectored() const override { return false; }

  bool peer_closed() override { return socket_peer_closed(stream_.lowest_layer().native_handle()); }
  std::optional<std::size_t> unsent() override { return socket_unsent(stream_.lowest_layer().native_handle()); }
  // No close_notify: the records still queued below are dropped with the rest.
  void abort() override { abort_socket(stream_.next_layer()); }

 private:
  // Declared before stream_: members are built in declaration order, so *context_ exists when
  // stream_ is built from it and outlives it on destruction.
  std::unique_ptr<asio::ssl::context> context_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

class CertificateCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "certificate"; }
  std::string message(int value) const override {
    switch (static_cast<CertificateProblem>(value)) {
      case CertificateProblem::untrusted: return "certificate not signed by a trusted authority";
      case CertificateProblem::expired: return "certificate expired or not valid yet";
      case CertificateProblem::other_name: return "certificate issued for another name";
      case CertificateProblem::other: break;
    }
    // Reached for CertificateProblem::other and for any value outside the enumeration.
    return "certificate verify failed";
  }
};

// Sorts OpenSSL's verify codes into the problems a user can act on: X509_V_ERR_CERT_NOT_YET_VALID
// gives expired, a code not listed here gives other.
CertificateProblem problem_of(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CertificateProblem::untrusted;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateProblem::expired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertificateProblem::other_name;
    default:
      return CertificateProblem::other;
  }
}

}  // namespace

const std::error_category& certificate_category() {
  // One object for the whole program, so codes from separate calls carry the same category and
  // compare equal.
  static const CertificateCategory category;
  return category;
}

std::error_code make_error_code(CertificateProblem problem) {
  return {static_cast<int>(problem), certificate_category()};
}

bool is_valid_server_name(const std::string& host) { return is_ip_literal(host) || is_dns_name(host); }

asio::awaitable<std::unique_ptr<IoStream>> tls_handshake(std::unique_ptr<TcpStream> tcp, const std::string& host,
                                                         const TlsOptions& options) {
  // Decides both which check OpenSSL makes and whether a server name is sent.
  const bool ip = is_ip_literal(host);
  if (!ip && !is_dns_name(host)) throw Error("invalid dns name");

  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  if (options.ca_file.empty()) {
    context->set_default_verify_paths();
  } else {
    context->load_verify_file(options.ca_file);
  }
  context->set_verify_mode(asio::ssl::verify_peer);

  // The TCP stream gives up its socket; from here the TLS stream owns both the socket and the
  // context.
  auto stream = std::make_unique<TlsStream>(tcp->release(), std::move(context));
  SSL* ssl = stream->stream().native_handle();
  // Host or address check by OpenSSL itself during chain verification.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard counts only as a whole leftmost label: "*.example.com" can match, "w*.example.com"
  // cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
               : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  // Both setters return 1 on success; anything else means OpenSSL refused the host.
  if (set != 1) throw Error("invalid dns name");
  // Server name indication carries host names only, so an address sends none.
  if (!ip) SSL_set_tlsext_host_name(ssl, host.c_str());

  asio::error_code ec;
  co_await stream->stream().async_handshake(asio::ssl::stream_base::client,
                                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // What the verification found, where it refused the certificate: the
    // handshake's own error says only that it did.
    const long verified = SSL_get_verify_result(ssl);
    // A verify result other than X509_V_OK names why the chain or host check failed; with
    // X509_V_OK the handshake failed for another reason, and its own error is thrown.
    if (verified != X509_V_OK) throw std::system_error(make_error_code(problem_of(verified)));
    throw std::system_error(ec);
  }
  co_return stream;
}

}  // namespace platform
