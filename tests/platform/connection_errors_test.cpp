#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

#include "platform/connection_errors.hpp"

namespace {

std::error_code tls_library(int reason) {
  return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)), asio::error::get_ssl_category()};
}

// The failures a mistyped or unreachable server gives, as the libraries
// report them, and the sentence each one shows.
TEST(ConnectionFailure, NamesTheHostAndSaysWhatToCheck) {
  // The TLS library's texts, as any TLS connection loads them.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  struct Case {
    std::error_code code;
    std::string text;
  };
  const std::string check = ". Check the server name, the port and the encryption. (";
  const Case cases[] = {
      {tls_library(SSL_R_CERTIFICATE_VERIFY_FAILED),
       "Could not connect to imap.example.com: the server's certificate could not be verified."},
      {asio::error::host_not_found,
       "Could not connect to imap.example.com on port 993" + check + "Host not found (authoritative))"},
      {tls_library(SSL_R_WRONG_VERSION_NUMBER),
       "Could not connect to imap.example.com on port 993" + check + "wrong version number (SSL routines))"},
      {asio::error::connection_refused,
       "Could not connect to imap.example.com on port 993" + check + "Connection refused)"},
      {asio::ssl::error::stream_truncated,
       "Could not connect to imap.example.com on port 993" + check + "stream truncated)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::connection_failure("imap.example.com", 993, c.code), c.text) << c.code.message();
  }
}

}  // namespace
