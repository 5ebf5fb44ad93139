#pragma once

// Opening an IMAP connection and signing in.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "imap/session.hpp"
#include "platform/tls.hpp"

namespace imap {

enum class Security { tls, starttls, none };

// One server of an account: the fields the connection needs.
struct ServerSettings {
  std::string host;  // used as stored for TCP and as the TLS server name
  std::uint16_t port = 0;
  Security security = Security::tls;
  std::string username;

  // Whether the host names this computer: "localhost", 127.0.0.0/8 or ::1
  // (blanks around it and brackets allowed). No name is looked up.
  bool is_on_this_computer() const;
};

struct Password {
  std::string text;
};
struct AccessToken {
  std::string text;
};
// The credential for one server: a password signs in with LOGIN, an OAuth
// access token with AUTHENTICATE XOAUTH2.
using Secret = std::variant<Password, AccessToken>;

// The XOAUTH2 initial client response (before Base64).
struct XOAuth2 {
  XOAuth2(const std::string& user, const std::string& token);
  std::string text;
};

struct ConnectOptions {
  platform::TlsOptions tls;
  // Bound on the whole opening: resolution, TCP, TLS, greeting, STARTTLS,
  // sign-in.
  std::chrono::steady_clock::duration limit = std::chrono::seconds(20);
  ClientOptions client;
};

// Opens a signed-in session, within the time limit of the options; fails
// with "Connecting to {host} timed out." when it passes.
asio::awaitable<Session> connect_with(ServerSettings settings, Secret secret, ConnectOptions options = {});

// The same without the time limit.
asio::awaitable<Session> open(const ServerSettings& settings, const Secret& secret, const ConnectOptions& options);

// Who a session signs in as, and where: "user@host:port" (Session::owner).
std::string owner_of(const ServerSettings& settings);

// Standard Base64 (RFC 4648, padded).
std::string base64_encode(std::string_view bytes);

}  // namespace imap
