#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding.hpp"
#include "platform/https_client.hpp"
#include "platform/random.hpp"

// Google's OAuth 2.0 authorisation-code flow with PKCE (RFC 7636, method
// S256) and a loopback redirect (RFC 8252 section 7.3).
namespace oauth {

inline constexpr std::string_view google_authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view google_token_url = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view google_revoke_url = "https://oauth2.googleapis.com/revoke";
// Full IMAP and SMTP access; the only scope requested.
inline constexpr std::string_view mail_scope = "https://mail.google.com/";

// Where Google's endpoints are and how requests reach them. The defaults are
// Google's own; tests point them at a loopback server with a test authority.
struct Endpoints {
  std::string authorize_url{google_authorize_url};
  std::string token_url{google_token_url};
  std::string revoke_url{google_revoke_url};
  // Each request has 30 seconds in all; no user agent; no redirects.
  platform::HttpsConfig http{};
};

// The client configuration.
struct Config {
  std::string client_id;
  std::string client_secret;
  std::string authorize_url;
  std::string token_url;
  // Not part of the client's own settings: where revocation goes and how
  // requests are made.
  std::string revoke_url;
  platform::HttpsConfig http;

  static Config google(std::string client_id, std::string client_secret, const Endpoints& endpoints = {});
};

// The token endpoint's answer.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_in = 0;
};

// 48 random bytes as 64 characters of URL-safe Base64 without padding: the
// PKCE verifier and the state. Throws "No random numbers available: ...".
std::string random_token(const platform::RandomSource& random = platform::os_random());

// The S256 challenge of a verifier: 43 characters.
std::string challenge_for(std::string_view verifier);

// "http://127.0.0.1:" and the port, nothing after it.
std::string redirect_address(std::uint16_t port);

// The authorisation address: the configured URL with the ten parameters of
// the request appended as a form query. Throws when the configured URL is
// not an absolute http(s) address.
std::string authorize_url(const Config& config, std::string_view redirect, std::string_view challenge,
                          std::string_view state, std::string_view login_hint);

// The two forms sent to the token endpoint, names in their fixed order.
platform::FormPairs exchange_form(const Config& config, std::string_view code, std::string_view verifier,
                                  std::string_view redirect);
platform::FormPairs refresh_form(const Config& config, std::string_view refresh_token);

// A TCP listener on 127.0.0.1 with a port chosen by the system. Closed when
// destroyed.
class Listener {
 public:
  Listener();  // throws Error with the system's text
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct WaitLimits {
  // The whole wait for the browser.
  std::chrono::milliseconds total{std::chrono::minutes(5)};
  // Each connection must deliver its request line within this time.
  std::chrono::milliseconds per_connection{std::chrono::seconds(10)};
};

// Waits for the browser's redirect and returns the authorisation code.
// Connections are served side by side, each with its own deadline. Only the
// path "/" is answered with a page; a redirect counts only when its `state`
// equals `expected_state`, so nothing else can end the wait early or choose
// the text shown. Fails with "Sign-in timed out. Try again.", "Google sign-in
// was not completed: " and Google's error code, or the system's text when
// the listener fails.
std::string wait_for_code_blocking(Listener& listener, const std::string& expected_state, WaitLimits limits = {});
asio::awaitable<std::string> wait_for_code(Listener& listener, std::string expected_state, WaitLimits limits = {});

// The listener's answer to one request line, and the outcome it ends the
// wait with, if any: the code, or the failure text.
struct RedirectAnswer {
  std::string response;
  std::optional<std::string> code;
  std::optional<std::string> error;
};
RedirectAnswer answer_redirect(std::string_view request_line, const std::string& expected_state);

// The client for Google's endpoints.
platform::HttpsClient http(const platform::HttpsConfig& config = Endpoints{}.http);

// Reads a 2xx answer of the token endpoint. The error text never quotes the
// answer, which may hold tokens.
Tokens parse_tokens(std::string_view body);

// POSTs the form to the token endpoint. A status outside 2xx fails with
// "Google refused the sign-in (<status>): " and the first 300 characters of
// the answer.
Tokens token_request_blocking(const Config& config, const platform::FormPairs& form);
asio::awaitable<Tokens> token_request(Config config, platform::FormPairs form);

// Revokes a refresh token. A status outside 2xx fails with "Google did not
// revoke the sign-in (<status>)."; the answer is not read.
void revoke_blocking(const std::string& refresh_token, const Endpoints& endpoints = {});
asio::awaitable<void> revoke(std::string refresh_token, Endpoints endpoints = {});
// The same as a best-effort step that never fails: its callers (removing an
// account, undoing a sign-in that failed after the code exchange) go on
// either way and show nothing.
asio::awaitable<void> revoke_quietly(std::string refresh_token, Endpoints endpoints = {});

}  // namespace oauth
