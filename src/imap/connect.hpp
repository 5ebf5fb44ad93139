#pragma once

// Opening an IMAP connection and signing in.

#include <chrono>
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "imap/session.hpp"
#include "model/records.hpp"
#include "model/secret.hpp"
#include "platform/tls.hpp"

namespace imap {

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
  // The client's bounds. Its silence bound holds from the first command
  // after the sign-in; the opening waits on the server as long as its own
  // limit allows, even where the silence bound is shorter.
  ClientOptions client;
};

// Opens a signed-in session, within the time limit of the options. A
// connection that fails before the server greets (refused, unreachable,
// certificate, time limit passed, closed, not an IMAP server), or whose
// server sends more before the sign-in has succeeded than a sign-in takes
// (a few hundred kilobytes in all, a capability list past its bound),
// throws platform::ConnectionFailed with the sentence naming the incoming
// server, its host and port.
asio::awaitable<Session> connect_with(ServerSettings settings, Secret secret, ConnectOptions options = {});

// The same without the time limit.
asio::awaitable<Session> open(const ServerSettings& settings, const Secret& secret, const ConnectOptions& options);

// Who a session signs in as, and where: "user@host:port" (Session::owner).
std::string owner_of(const ServerSettings& settings);

}  // namespace imap
