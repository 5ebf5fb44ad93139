/*
 * Builds the sentences shown to the user when a connection to the incoming, outgoing or update
 * server fails. Each sentence starts from server_named or server_begins, which name role, host and
 * port, then says what happened. Most end with what_to_check's advice or the server's own words
 * from words_apart. connection_failure sorts error codes into three cases: the program's
 * certificate category first, then an OpenSSL verify failure carried in asio's SSL category.
 * Anything else becomes a plain failure with the library's message in brackets.
 */
#include "platform/connection_errors.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <asio/ssl/error.hpp>

#include "platform/server_words.hpp"
#include "platform/tls.hpp"

namespace platform {
namespace {

// asio's SSL category carries OpenSSL's packed error code as its value. ERR_GET_LIB and
// ERR_GET_REASON unpack it, so only a certificate verify failure from the SSL library counts, with
// no finer reason.
bool is_certificate_refusal(const std::error_code& code) {
  return code.category() == asio::error::get_ssl_category() &&
         ERR_GET_LIB(static_cast<unsigned long>(code.value())) == ERR_LIB_SSL &&
         ERR_GET_REASON(static_cast<unsigned long>(code.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

// "the incoming mail server imap.example.com on port 993"
std::string server_named(const ServerAddress& server) {
  const char* name = "incoming mail server";
  if (server.role == ServerRole::outgoing) name = "outgoing mail server";
  if (server.role == ServerRole::updates) name = "update server";
  return std::string("the ") + name + " " + server.host + " on port " + std::to_string(server.port);
}

// The same, beginning a sentence.
std::string server_begins(const ServerAddress& server) {
  std::string text = server_named(server);
  // server_named always starts with "the", so capitalising index 0 gives "The".
  text[0] = 'T';
  return text;
}

// The server's own words, apart after a sentence; nothing when it gave none.
std::string words_apart(std::string_view words) {
  if (words.empty()) return {};
  return " The server said: \"" + std::string(words) + "\"";
}

// "Could not connect to the incoming mail server imap.example.com on port 993"
std::string could_not_connect(const ServerAddress& server) { return "Could not connect to " + server_named(server); }

// What the user can change: the settings they typed for a mail server; for
// the update server, only their own connection.
std::string what_to_check(const ServerAddress& server) {
  if (server.role == ServerRole::updates) return "Check the internet connection.";
  return "Check the server name, the port and the encryption.";
}

std::string certificate_refused(const ServerAddress& server,
                                CertificateProblem problem = CertificateProblem::other) {
  std::string text = could_not_connect(server);
  switch (problem) {
    case CertificateProblem::untrusted:
      text += ": its certificate is not signed by a trusted authority (it may be self-signed). ";
      break;
    case CertificateProblem::expired:
      text += ": its certificate has expired or is not valid yet. ";
      break;
    case CertificateProblem::other_name:
      text += ": its certificate was issued for another name. ";
      break;
    case CertificateProblem::other:
      text += ": its certificate could not be verified. ";
      break;
  }
  // The update server gets only the connection advice, whatever the problem. For a mail server,
  // untrusted and expired certificates get their own advice, while other_name and other share the
  // name check.
  if (server.role == ServerRole::updates) return text + what_to_check(server);
  if (problem == CertificateProblem::untrusted)
    return text + "Check the server name; if it is right, the server needs a certificate from a trusted authority.";
  if (problem == CertificateProblem::expired)
    return text + "Check the date and time of this computer; if they are right, the server needs a new certificate.";
  return text + "Check that the server name is the one its certificate was issued for.";
}

}  // namespace

std::string connection_failure(const ServerAddress& server, const std::error_code& code) {
  if (code.category() == certificate_category())
    return certificate_refused(server, static_cast<CertificateProblem>(code.value()));
  if (is_certificate_refusal(code)) return certificate_refused(server);
  // Everything else goes to the text overload, with the code's message in brackets.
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
      // Rounds up to whole seconds: a 1500 ms limit reads "2 seconds", exactly one second reads "1
      // second", and the default zero limit reads "0 seconds".
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
      return could_not_connect(server) + ": it did not answer within " + std::to_string(seconds) +
             (seconds == 1 ? " second. " : " seconds. ") + what_to_check(server);
    }
    case ConnectFailure::closed:
      return could_not_connect(server) + ": it closed the connection. " + what_to_check(server);
    case ConnectFailure::wrong_protocol: {
      // Incoming servers are called IMAP, outgoing SMTP, and the update server "a web" server.
      const char* kind = server.role == ServerRole::outgoing ? "an SMTP" : "an IMAP";
      if (server.role == ServerRole::updates) kind = "a web";
      return could_not_connect(server) + ": what answered there is not " + kind +
             " server. Check the port and the encryption.";
    }
  }
  // Reached only for a value outside the listed enumerators.
  return could_not_connect(server) + ". " + what_to_check(server);
}

std::string opening_overrun(const ServerAddress& server, std::string_view sent) {
  std::string text = could_not_connect(server) + ": it sent ";
  text.append(sent).append(", far more than opening a connection takes, and the connection was closed. ");
  return text + what_to_check(server);
}

std::string opening_failed(const ServerAddress& server, std::string_view what, std::string_view server_words) {
  std::string text = could_not_connect(server);
  text.append(": ").append(what).append(". ").append(what_to_check(server));
  return text + words_apart(server_words);
}

std::string sign_in_not_sent(const ServerAddress& server, std::string_view why, bool typed) {
  std::string text = "The sign-in was not sent to " + server_named(server) + ": ";
  text.append(why).append(".");
  if (typed) text += " Check the password and the user name.";
  return text;
}

std::string sign_in_refused(const ServerAddress& server, const std::optional<std::string>& server_words,
                            std::string_view what, std::string_view secret_name) {
  std::string text = server_begins(server);
  text.append(" did not accept the ").append(what).append(".");
  // Only a password gets advice; any other secret_name gets none.
  if (secret_name == "password") text += " Check the password and the user name.";
  // Without the server's words, the sentence ends with reply_left_out's text for that secret name.
  if (!server_words) return text + " " + reply_left_out(secret_name);
  return text + words_apart(*server_words);
}

std::string sign_in_impossible(const ServerAddress& server, std::string_view reason) {
  return "Could not sign in to " + server_named(server) + ": " + std::string(reason) + ".";
}

std::string server_did(const ServerAddress& server, std::string_view what, std::string_view server_words) {
  std::string text = server_begins(server);
  text.append(" ").append(what).append(".");
  return text + words_apart(server_words);
}

std::string connection_broke(const ServerAddress& server, std::string_view detail) {
  std::string text = "The connection to " + server_named(server) + " failed";
  // An empty detail leaves out the brackets entirely.
  if (!detail.empty()) text.append(" (").append(detail).append(")");
  return text + ".";
}

// How a sentence about a session that failed ends.
constexpr std::string_view kSyncedAgain =
    ". The account is synced again shortly; if this goes on, check the internet connection and the server name, "
    "the port and the encryption.";

std::string session_failure(const ServerAddress& server, std::string_view what, std::string_view detail) {
  std::string text = server_begins(server);
  text.append(" ").append(what);
  if (!detail.empty()) text.append(" (").append(detail).append(")");
  // kSyncedAgain begins with ". ", which closes the sentence built here.
  return text.append(kSyncedAgain);
}

std::string sent_too_much(const ServerAddress& server, std::string_view where) {
  std::string text = server_begins(server);
  return text.append(" sent more than a mail server ever needs to ").append(where).append(".");
}

std::string connection_stalled(const ServerAddress& server, std::string_view how_long) {
  return "The connection to " + server_named(server) + " stalled: nothing could be sent to it for " +
         std::string(how_long) + ".";
}

std::string upload_stalled(const ServerAddress& server, std::string_view how_long) {
  std::string text = "The upload to ";
  text.append(server_named(server)).append(" stalled: nothing could be sent to it for ").append(how_long);
  return text.append(kSyncedAgain);
}

}  // namespace platform
