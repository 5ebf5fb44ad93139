#pragma once

// The sentences a failed connection to one of the program's servers shows the
// user: every one names the server (incoming, outgoing, update), its host and
// port, and says what the user can check.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error/error.hpp"

namespace platform {

enum class ServerRole { incoming, outgoing, updates };

// The server a connection was for, as the user knows it.
struct ServerAddress {
  ServerRole role = ServerRole::incoming;
  std::string host;
  std::uint16_t port = 0;
};

// Ways a connection fails that no library error code tells.
enum class ConnectFailure {
  timed_out,       // accepted, or not, and never answered within the limit
  closed,          // closed before the server greeted
  wrong_protocol,  // something answered, but not as that kind of server
};

// A connection failed before the server could be used: the message is one of
// the sentences below.
class ConnectionFailed : public Error {
 public:
  using Error::Error;
};

// A certificate that the trust store or the host name check refused says so;
// any other failure of resolving, connecting, the TLS handshake or the
// connection itself says what to check, followed by the library's own text
// in brackets.
std::string connection_failure(const ServerAddress& server, const std::error_code& code);
// The same sentence for the library's text of a failure of that kind; a
// certificate refusal when `certificate` is set.
std::string connection_failure(const ServerAddress& server, const std::string& library_text, bool certificate);
// `limit` is named for a time-out, in whole seconds rounded up.
std::string connection_failure(const ServerAddress& server, ConnectFailure failure,
                               std::chrono::steady_clock::duration limit = {});

// A server that sent more while the connection was being opened than opening
// it takes (`sent`, such as "more than 256 kB before the sign-in"): the
// connection was given up.
std::string opening_overrun(const ServerAddress& server, std::string_view sent);

// A connection that was made and then failed while it was being opened, on
// what the server did (`what`: "it refused to start the encryption"): the
// sentence says what to check and ends with the server's own words when it
// gave some.
std::string opening_failed(const ServerAddress& server, std::string_view what,
                           std::string_view server_words = {});

// A sign-in that was never sent because what the user typed cannot go to a
// server (`why`: "the password contains a line break"): the server refused
// nothing, and the sentence says so. What to check is said for a password
// and user name the user typed (`typed`), not for a Google sign-in.
std::string sign_in_not_sent(const ServerAddress& server, std::string_view why, bool typed = true);

// A mail server that refused the user name and password: which one, what to
// check, and the server's own words at the end (none when it gave none).
// Words that may repeat the password (`platform::may_repeat_secret`) are
// passed as none: the sentence then says that the reply is left out. For
// another sign-in (`what`: "Google sign-in") there is nothing to check, and
// the secret is named as the user knows it ("access token").
std::string sign_in_refused(const ServerAddress& server, const std::optional<std::string>& server_words,
                            std::string_view what = "sign-in", std::string_view secret_name = "password");

// A sign-in that could not be tried at all (`reason`: "No compatible
// authentication mechanism was found"), named.
std::string sign_in_impossible(const ServerAddress& server, std::string_view reason);

// A session that worked and then failed: which server, what it did (`what`,
// such as "closed the connection"), the client's or the server's words in
// brackets when `detail` is not empty, and what to check.
std::string session_failure(const ServerAddress& server, std::string_view what, std::string_view detail = {});

// What a mail server did (`what`: "closed the connection", "refused the
// recipient bob@example.org"), named, as one sentence; the server's own words
// follow apart when it gave any.
std::string server_did(const ServerAddress& server, std::string_view what, std::string_view server_words = {});

// A connection to a mail server that failed while it was in use, named, with
// the library's words (`detail`) in brackets.
std::string connection_broke(const ServerAddress& server, std::string_view detail);

// A server that sent more than a mail server ever needs to (`where`: "in
// one reply"), named.
std::string sent_too_much(const ServerAddress& server, std::string_view where);

// A connection to a mail server on which nothing could be sent for
// `how_long` ("60 seconds"), named: the connection stalled, whichever side
// is at fault.
std::string connection_stalled(const ServerAddress& server, std::string_view how_long);

// An upload to a mail server that stopped moving and was given up after
// `how_long` ("120 seconds") without progress, in the words of
// session_failure.
std::string upload_stalled(const ServerAddress& server, std::string_view how_long);

}  // namespace platform
