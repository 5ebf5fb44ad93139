#include "platform/connection_errors.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/ssl/error.hpp>

namespace platform {
namespace {

bool is_certificate_refusal(const std::error_code& code) {
  return code.category() == asio::error::get_ssl_category() &&
         ERR_GET_LIB(static_cast<unsigned long>(code.value())) == ERR_LIB_SSL &&
         ERR_GET_REASON(static_cast<unsigned long>(code.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

}  // namespace

std::string connection_failure(const std::string& host, std::uint16_t port, const std::error_code& code) {
  if (is_certificate_refusal(code))
    return "Could not connect to " + host + ": the server's certificate could not be verified.";
  return "Could not connect to " + host + " on port " + std::to_string(port) +
         ". Check the server name, the port and the encryption. (" + code.message() + ")";
}

}  // namespace platform
