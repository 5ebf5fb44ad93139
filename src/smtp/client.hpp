#pragma once

// The SMTP client (RFC 5321) on the same stream layer as the IMAP client:
// implicit TLS, required STARTTLS (RFC 3207), or plain text to this computer
// only; sign-in with PLAIN or LOGIN for a password and XOAUTH2 for a token.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/credentials.hpp"
#include "model/records.hpp"
#include "platform/connection_errors.hpp"
#include "platform/tls.hpp"

namespace smtp {

struct ClientOptions {
  // Trust anchors; the system's in the shipped program, a test CA in tests.
  platform::TlsOptions tls;
  // Bound on each network step: connecting, each handshake, each reply and
  // each written piece of the message (unless `data_step` is set).
  std::chrono::steady_clock::duration step = std::chrono::seconds(60);
  // Bound on each step of the message itself, once the server has asked for
  // it with 354: each written piece must leave within it, and the server's
  // reply to the message's end must come within it. None: `step`.
  std::optional<std::chrono::steady_clock::duration> data_step;
};

// The message was handed over whole (the final "." written) and the
// connection failed before the server's reply came: the server may have
// accepted it. Carries the connection's failure text.
class OutcomeUnknown : public Error {
 public:
  using Error::Error;
};

// The server refused a step; `step()` is what it refused in the user's words
// ("refused the recipient bob@example.org"), `reply()` its code and text
// ("550 5.1.1 ..."). The sentence names the server and keeps its words apart.
class Refusal : public Error {
 public:
  Refusal(platform::ServerAddress server, std::string step, std::string reply)
      : Error(platform::server_did(server, step, reply)),
        server_(std::move(server)),
        step_(std::move(step)),
        reply_(std::move(reply)) {}
  const platform::ServerAddress& server() const { return server_; }
  const std::string& step() const { return step_; }
  const std::string& reply() const { return reply_; }

 private:
  platform::ServerAddress server_;
  std::string step_;
  std::string reply_;
};
// The server refused the sign-in (`what`: "sign-in", "Google sign-in"). Its
// reply ("535 5.7.8 ...") is none when it may repeat the secret (named as
// the user knows it: "password"): the sentence then says that it is left out.
class SignInRefused : public Error {
 public:
  SignInRefused(const platform::ServerAddress& server, std::optional<std::string> reply, std::string_view what,
                std::string_view secret_name)
      : Error(platform::sign_in_refused(server, reply, what, secret_name)), reply_(std::move(reply)) {}
  const std::optional<std::string>& reply() const { return reply_; }

 private:
  std::optional<std::string> reply_;
};
// The server refused the message at DATA or after its end.
class MessageRefused : public Refusal {
 public:
  MessageRefused(platform::ServerAddress server, std::string reply)
      : Refusal(std::move(server), "refused the message", std::move(reply)) {}
};

// This server can never take this message, as its own EHLO answer says (too
// large for its SIZE, 8-bit text without 8BITMIME, non-ASCII addresses
// without SMTPUTF8); the client refuses before MAIL, so nothing was sent and
// trying again cannot help.
class Unsendable : public Error {
 public:
  using Error::Error;
};

// A configured client for one delivery; it opens its own connection each
// time it is used. Failures are thrown as Error with a sentence that names the
// outgoing server, host and port, and keeps the server's own reply text
// apart; never the password or token. A connection that fails before the
// server greets is platform::ConnectionFailed.
class Client {
 public:
  Client(ServerSettings settings, Secret secret, ClientOptions options);

  // Connects, signs in, sends the message to every recipient and closes;
  // gives the server's final reply. Throws OutcomeUnknown when the reply to
  // the message's end never arrives, Unsendable when the server cannot take
  // the message at all.
  asio::awaitable<std::string> send(std::string mail_from, std::vector<std::string> recipients,
                                    std::string_view raw) const;
  // Connects, signs in and sends NOOP without sending mail; whether NOOP was
  // answered with success.
  asio::awaitable<bool> test() const;

  const ServerSettings& settings() const { return settings_; }

 private:
  ServerSettings settings_;
  Secret secret_;
  ClientOptions options_;
};

// Why an account without an outgoing server cannot send.
inline constexpr const char* kNoOutgoingServer = "This account has no outgoing (SMTP) server.";

// Configures a client for the account's outgoing server. Throws Error when
// the security is "none" and the host is not this computer, or when the host
// cannot be a TLS server name.
Client transport(const ServerSettings& settings, const Secret& secret, ClientOptions options = {});

// The sentence for a message over the server's SIZE limit; exact byte counts
// when the rounded sizes read alike.
std::string too_large(std::uint64_t size, std::uint64_t limit);

// The sentence for plain text to a server that is not on this computer.
std::string encryption_required(std::string_view host);

}  // namespace smtp
