/*
 * Builds the pieces of a Google OAuth sign-in with PKCE: random tokens, the S256 challenge, the
 * authorization address on a loopback redirect, and the form bodies for exchanging a code and
 * refreshing a token. Token requests and revocation are blocking HTTPS posts through a client made
 * from the configured HTTP settings. The awaitable versions hand the same blocking calls, with
 * owned copies of their arguments, to platform::offload. For the exchange to pass the PKCE check,
 * the verifier given to exchange_form must be the one whose challenge_for went into authorize_url.
 */
#include "oauth/oauth.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/offload.hpp"

namespace oauth {
namespace {

// The part of an absolute http(s) address after the scheme must name a
// host; anything else is refused with the reason a URL parser gives.
void require_absolute_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    throw Error("relative URL without a base");
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    throw Error("empty host");
}

}  // namespace

// Copies the three addresses and the HTTP settings out of the endpoints, so the Config does not
// refer back to them.
Config Config::google(std::string client_id, std::string client_secret, const Endpoints& endpoints) {
  return Config{std::move(client_id), std::move(client_secret), endpoints.authorize_url, endpoints.token_url,
                endpoints.revoke_url, endpoints.http};
}

std::string random_token(const platform::RandomSource& random) {
  // 48 random bytes encode to 64 base64url characters, with no padding because 48 is a multiple of
  // 3.
  std::array<unsigned char, 48> bytes{};
  random(bytes);
  return platform::base64url(bytes);
}

// The S256 challenge is the base64url of the SHA-256 of the verifier's bytes, matching
// code_challenge_method in authorize_url.
std::string challenge_for(std::string_view verifier) { return platform::base64url(platform::sha256(verifier)); }

// Always the IPv4 loopback literal, so the browser is sent back to a listener on this computer at
// `port`.
std::string redirect_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string authorize_url(const Config& config, std::string_view redirect, std::string_view challenge,
                          std::string_view state, std::string_view login_hint) {
  require_absolute_url(config.authorize_url);
  std::string base = config.authorize_url;
  std::string fragment;
  // A fragment must stay last, so it is cut off here and put back after the added query.
  if (std::size_t hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  std::string query = platform::form_body({
      {"client_id", config.client_id},
      {"redirect_uri", std::string(redirect)},
      {"response_type", "code"},
      {"scope", std::string(mail_scope)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
      {"login_hint", std::string(login_hint)},
      {"access_type", "offline"},
      {"prompt", "consent"},
  });
  // A '?' that already ends the address, or a query ending in '&', takes the new pairs directly.
  // For ".../auth?x=1" an '&' is added, giving "...?x=1&client_id=...". For ".../auth?" nothing is
  // added.
  std::size_t mark = base.find('?');
  if (mark == std::string::npos) {
    base += '?';
  } else if (mark + 1 < base.size() && base.back() != '&') {
    base += '&';
  }
  return base + query + fragment;
}

platform::FormPairs exchange_form(const Config& config, std::string_view code, std::string_view verifier,
                                  std::string_view redirect) {
  return {
      {"client_id", config.client_id},
      {"client_secret", config.client_secret},
      {"code", std::string(code)},
      {"code_verifier", std::string(verifier)},
      {"grant_type", "authorization_code"},
      {"redirect_uri", std::string(redirect)},
  };
}

platform::FormPairs refresh_form(const Config& config, std::string_view refresh_token) {
  return {
      {"client_id", config.client_id},
      {"client_secret", config.client_secret},
      {"refresh_token", std::string(refresh_token)},
      {"grant_type", "refresh_token"},
  };
}

platform::HttpsClient http(const platform::HttpsConfig& config) { return platform::HttpsClient(config); }

Tokens parse_tokens(std::string_view body) {
  static const std::string unreadable = "Google's sign-in answer could not be read: ";
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own message quotes the text around the fault, which may
    // be a token; only the position is given.
    throw Error(unreadable + "invalid JSON at byte " + std::to_string(e.byte) + ".");
  }
  if (!doc.is_object()) throw Error(unreadable + "it is not a JSON object.");
  Tokens tokens;
  auto access = doc.find("access_token");
  if (access == doc.end() || !access->is_string()) throw Error(unreadable + "it holds no access token.");
  tokens.access_token = access->get<std::string>();
  // A null refresh token or expiry is treated like a missing one and leaves the member unset. Any
  // other non-text or non-integer value is refused.
  if (auto refresh = doc.find("refresh_token"); refresh != doc.end() && !refresh->is_null()) {
    if (!refresh->is_string()) throw Error(unreadable + "the refresh token is not text.");
    tokens.refresh_token = refresh->get<std::string>();
  }
  if (auto expires = doc.find("expires_in"); expires != doc.end() && !expires->is_null()) {
    // A fractional expiry such as 3599.5 is refused rather than rounded.
    if (!expires->is_number_integer()) throw Error(unreadable + "the expiry is not a whole number.");
    tokens.expires_in = expires->get<std::int64_t>();
  }
  return tokens;
}

Tokens token_request_blocking(const Config& config, const platform::FormPairs& form) {
  // Any non-success status becomes an Error carrying the status line and the body's start, cut by
  // first_chars at 300. The body is first made valid UTF-8, so the message is always valid text.
  platform::HttpsResponse answer = http(config.http).post_form(config.token_url, form);
  if (answer.ok()) return parse_tokens(answer.body);
  throw Error("Google refused the sign-in (" + platform::status_line(answer.status) +
              "): " + platform::first_chars(model::valid_utf8(answer.body), 300));
}

// Plain functions that hand a job on, not coroutines: the jobs own copies of
// the parameters (g++ 12 mis-copies coroutine parameters captured by lambdas).
asio::awaitable<Tokens> token_request(Config config, platform::FormPairs form) {
  // Returns offload's awaitable directly. The lambda owns moved copies of config and form, so
  // nothing refers to the caller's objects once this returns.
  return platform::offload(
      [config = std::move(config), form = std::move(form)] { return token_request_blocking(config, form); });
}

void revoke_blocking(const std::string& refresh_token, const Endpoints& endpoints) {
  // The refresh token is posted as the single form pair "token". On success the answer body is not
  // read.
  platform::HttpsResponse answer = http(endpoints.http).post_form(endpoints.revoke_url, {{"token", refresh_token}});
  if (!answer.ok()) throw Error("Google did not revoke the sign-in (" + platform::status_line(answer.status) + ").");
}

asio::awaitable<void> revoke(std::string refresh_token, Endpoints endpoints) {
  return platform::offload([refresh_token = std::move(refresh_token), endpoints = std::move(endpoints)] {
    revoke_blocking(refresh_token, endpoints);
  });
}

// Sends the same request as revoke, but swallows any std::exception from it. The awaitable
// therefore completes without error whether or not the revocation went through.
asio::awaitable<void> revoke_quietly(std::string refresh_token, Endpoints endpoints) {
  return platform::offload([refresh_token = std::move(refresh_token), endpoints = std::move(endpoints)] {
    try {
      revoke_blocking(refresh_token, endpoints);
    } catch (const std::exception&) {
      // Best effort: the grant lapses at Google's side in time.
    }
  });
}

}  // namespace oauth
