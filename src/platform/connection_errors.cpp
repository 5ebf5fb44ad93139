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

// "Could not connect to the incoming mail server imap.example.com on port 993"
std::string could_not_connect(const ServerAddress& server) {
  const char* name = "incoming mail server";
  if (server.role == ServerRole::outgoing) name = "outgoing mail server";
  if (server.role == ServerRole::updates) name = "update server";
  return std::string("Could not connect to the ") + name + " " + server.host + " on port " +
         std::to_string(server.port);
}

// What the user can change: the settings they typed for a mail server; for
// the update server, only their own connection.
std::string what_to_check(const ServerAddress& server) {
  if (server.role == ServerRole::updates) return "Check the internet connection.";
  return "Check the server name, the port and the encryption.";
}

std::string certificate_refused(const ServerAddress& server) {
  std::string text = could_not_connect(server) + ": its certificate could not be verified. ";
  if (server.role == ServerRole::updates) return text + what_to_check(server);
  return text + "Check that the server name is the one its certificate was issued for.";
}

}  // namespace

std::string connection_failure(const ServerAddress& server, const std::error_code& code) {
  if (is_certificate_refusal(code)) return certificate_refused(server);
  return connection_failure(server, code.message(), false);
}

std::string connection_failure(const ServerAddress& server, const std::string& library_text, bool certificate) {
  if (certificate) return certificate_refused(server);
  return could_not_connect(server) + ". " + what_to_check(server) + " (" + library_text + ")";
}

std::string connection_failure(const ServerAddress& server, ConnectFailure failure,
                               std::chrono::steady_clock::duration limit) {
  switch (failure) {
    case ConnectFailure::timed_out: {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
      return could_not_connect(server) + ": it did not answer within " + std::to_string(seconds) +
             (seconds == 1 ? " second. " : " seconds. ") + what_to_check(server);
    }
    case ConnectFailure::closed:
      return could_not_connect(server) + ": it closed the connection. " + what_to_check(server);
    case ConnectFailure::wrong_protocol: {
      const char* kind = server.role == ServerRole::outgoing ? "an SMTP" : "an IMAP";
      if (server.role == ServerRole::updates) kind = "a web";
      return could_not_connect(server) + ": what answered there is not " + kind +
             " server. Check the port and the encryption.";
    }
  }
  return could_not_connect(server) + ". " + what_to_check(server);
}

}  // namespace platform
