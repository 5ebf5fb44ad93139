/*
 * Checks the sentences a user reads, as built by platform::connection_failure and its neighbours,
 * for each kind of failure and each server role. Every sentence names the role, host and port from
 * a ServerAddress, then says what happened, then what to check. The library's own error text, when
 * there is one, goes last in parentheses. For the update server, the advice points only at the
 * internet connection.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

#include "platform/connection_errors.hpp"
#include "platform/tls.hpp"

namespace {

// Packs a reason code the way the TLS library does, with the SSL library and function 0, under
// asio's ssl category. connection_failure thus sees the same code that a failed handshake reports.
std::error_code tls_library(int reason) {
  return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)), asio::error::get_ssl_category()};
}

// The failures a mistyped or unreachable server gives, as the libraries
// report them or as the clients find them, and the sentence each one shows.
TEST(ConnectionFailure, NamesTheServerItsHostAndPortAndSaysWhatToCheck) {
  // The TLS library's texts, as any TLS connection loads them.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  using platform::ConnectFailure;
  using platform::ServerRole;
  // One address for each role; the role alone picks the wording, such as incoming mail server,
  // outgoing mail server or update server.
  const platform::ServerAddress incoming{ServerRole::incoming, "imap.example.com", 993};
  const platform::ServerAddress outgoing{ServerRole::outgoing, "smtp.example.com", 465};
  const platform::ServerAddress updates{ServerRole::updates, "updates.example.com", 443};
  const std::string imap = "Could not connect to the incoming mail server imap.example.com on port 993";
  const std::string smtp = "Could not connect to the outgoing mail server smtp.example.com on port 465";
  const std::string web = "Could not connect to the update server updates.example.com on port 443";
  // Advice shared by the generic connection failures of both mail servers.
  const std::string check = "Check the server name, the port and the encryption.";
  // Advice given after a session that had already worked, from session_failure.
  const std::string again =
      "The account is synced again shortly; if this goes on, check the internet connection and the server name, "
      "the port and the encryption.";
  using platform::CertificateProblem;
  // Shown for a verification failure with no more specific problem, whether it comes from the
  // library's code or from CertificateProblem::other.
  const std::string certificate =
      ": its certificate could not be verified. Check that the server name is the one its certificate was issued for.";
  struct Case {
    std::string text;
    std::string expected;
  };
  // Timeouts are given in whole seconds: 20 seconds reads as 20 seconds, while 300 ms is shown as
  // 1 second, singular. wrong_protocol names IMAP or SMTP by role and drops the server-name
  // advice. The string overload for the update server takes the library's text and a flag marking
  // a certificate failure, which replaces that text. sign_in_refused quotes the server's words
  // only when they are non-empty, and session_failure puts its optional detail in parentheses
  // before the advice.
  const Case cases[] = {
      {platform::connection_failure(incoming, tls_library(SSL_R_CERTIFICATE_VERIFY_FAILED)), imap + certificate},
      {platform::connection_failure(outgoing, tls_library(SSL_R_CERTIFICATE_VERIFY_FAILED)), smtp + certificate},
      {platform::connection_failure(incoming, asio::error::host_not_found),
       imap + ". " + check + " (Host not found (authoritative))"},
      {platform::connection_failure(incoming, tls_library(SSL_R_WRONG_VERSION_NUMBER)),
       imap + ". " + check + " (wrong version number (SSL routines))"},
      {platform::connection_failure(outgoing, asio::error::connection_refused),
       smtp + ". " + check + " (Connection refused)"},
      {platform::connection_failure(incoming, asio::ssl::error::stream_truncated),
       imap + ". " + check + " (stream truncated)"},
      {platform::connection_failure(incoming, ConnectFailure::timed_out, std::chrono::seconds(20)),
       imap + ": it did not answer within 20 seconds. " + check},
      {platform::connection_failure(outgoing, ConnectFailure::timed_out, std::chrono::milliseconds(300)),
       smtp + ": it did not answer within 1 second. " + check},
      {platform::connection_failure(incoming, ConnectFailure::closed), imap + ": it closed the connection. " + check},
      {platform::connection_failure(incoming, ConnectFailure::wrong_protocol),
       imap + ": what answered there is not an IMAP server. Check the port and the encryption."},
      {platform::connection_failure(outgoing, ConnectFailure::wrong_protocol),
       smtp + ": what answered there is not an SMTP server. Check the port and the encryption."},
      // The update server's address is not the user's to change.
      {platform::connection_failure(updates, "Couldn't connect to server", false),
       web + ". Check the internet connection. (Couldn't connect to server)"},
      {platform::connection_failure(updates, "SSL peer certificate or SSH remote key was not OK", true),
       web + ": its certificate could not be verified. Check the internet connection."},
      {platform::connection_failure(updates, ConnectFailure::timed_out, std::chrono::seconds(15)),
       web + ": it did not answer within 15 seconds. Check the internet connection."},
      // What the certificate verification found.
      {platform::connection_failure(incoming, CertificateProblem::untrusted),
       imap + ": its certificate is not signed by a trusted authority (it may be self-signed). Check the server "
              "name; if it is right, the server needs a certificate from a trusted authority."},
      {platform::connection_failure(outgoing, CertificateProblem::expired),
       smtp + ": its certificate has expired or is not valid yet. Check the date and time of this computer; if "
              "they are right, the server needs a new certificate."},
      {platform::connection_failure(incoming, CertificateProblem::other_name),
       imap + ": its certificate was issued for another name. Check that the server name is the one its "
              "certificate was issued for."},
      {platform::connection_failure(incoming, CertificateProblem::other), imap + certificate},
      // A sign-in refused with the password: the server's own words last.
      {platform::sign_in_refused(incoming, "Authentication failed."),
       "The incoming mail server imap.example.com on port 993 did not accept the sign-in. Check the password and "
       "the user name. The server said: \"Authentication failed.\""},
      {platform::sign_in_refused(outgoing, ""),
       "The outgoing mail server smtp.example.com on port 465 did not accept the sign-in. Check the password and "
       "the user name."},
      // Its words left out: they may repeat the password.
      {platform::sign_in_refused(incoming, std::nullopt),
       "The incoming mail server imap.example.com on port 993 did not accept the sign-in. Check the password and "
       "the user name. The server's reply is left out because it may repeat the password."},
      // A session that worked and then failed.
      {platform::session_failure(incoming, "closed the connection"),
       "The incoming mail server imap.example.com on port 993 closed the connection. " + again},
      {platform::session_failure(incoming, "refused to list the folders", "the server said \"not now\""),
       "The incoming mail server imap.example.com on port 993 refused to list the folders (the server said "
       "\"not now\"). " + again},
      // What a server did in the middle of a session, its words apart.
      {platform::server_did(outgoing, "refused the recipient bob@example.org", "550 5.1.1 User unknown"),
       "The outgoing mail server smtp.example.com on port 465 refused the recipient bob@example.org. The server "
       "said: \"550 5.1.1 User unknown\""},
      {platform::server_did(outgoing, "closed the connection"),
       "The outgoing mail server smtp.example.com on port 465 closed the connection."},
      {platform::connection_broke(outgoing, "Broken pipe"),
       "The connection to the outgoing mail server smtp.example.com on port 465 failed (Broken pipe)."},
      {platform::sign_in_impossible(outgoing, "No compatible authentication mechanism was found"),
       "Could not sign in to the outgoing mail server smtp.example.com on port 465: No compatible authentication "
       "mechanism was found."},
  };
  // Each sentence was built when the table was filled, so the loop only compares; a failing
  // comparison prints both strings.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
