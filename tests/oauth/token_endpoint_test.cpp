/*
 * Tests OAuth token and revoke requests against a local HTTPS server whose routes return canned
 * replies and record each request they receive. Each test builds endpoints with endpoints_of, then
 * calls a token or revoke function. It checks the parsed tokens, the recorded request, or the
 * failure captured by failure_of. That helper gives "(no failure)" when the call completes without
 * error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "error/error.hpp"
#include "oauth/oauth.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"
#include "support/run_async.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::failure_of;
using testing_support::HttpsServer;
using testing_support::run_async;

oauth::Endpoints endpoints_of(const HttpsServer& server) {
  oauth::Endpoints e;
  e.authorize_url = server.url("/o/oauth2/v2/auth");
  e.token_url = server.url("/token");
  e.revoke_url = server.url("/revoke");
  // The server's certificate comes from a test authority, so requests only succeed while this CA
  // file is set; clearing it below makes the certificate check fail.
  e.http.ca_file = server.ca_file();
  return e;
}

TEST(TokenRequest, PostsTheFormInOrderAndReadsTheAnswer) {
  HttpsServer server;
  server.route("/token", HttpsServer::Reply{200, R"({"access_token":"ya29.x","refresh_token":"1//r","expires_in":3599})"});
  oauth::Config config = oauth::Config::google("cid", "sec ret", endpoints_of(server));

  oauth::Tokens tokens =
      run_async(oauth::token_request(config, oauth::exchange_form(config, "4/code", "verifier", "http://127.0.0.1:9")));
  EXPECT_EQ(tokens.access_token, "ya29.x");
  EXPECT_EQ(tokens.refresh_token, "1//r");
  EXPECT_EQ(tokens.expires_in, 3599);

  auto seen = server.requests_to("/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers["content-type"], "application/x-www-form-urlencoded");
  // No user-agent header may be sent with the form.
  EXPECT_EQ(seen[0].headers.count("user-agent"), 0u);
  // Fields come out in alphabetical order, spaces become "+" and reserved characters are
  // percent-escaped: "sec ret" gives "sec+ret", and "4/code" gives "4%2Fcode".
  EXPECT_EQ(seen[0].body,
            "client_id=cid&client_secret=sec+ret&code=4%2Fcode&code_verifier=verifier"
            "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A9");
}

TEST(TokenRequest, ARefusalQuotesTheStatusAndThreeHundredCharacters) {
  HttpsServer server;
  std::string body;
  // Each "é" is two UTF-8 bytes, so the body is 2000 bytes. The expected quote keeps 300
  // characters (600 bytes), showing the cut counts characters and never splits one.
  for (int i = 0; i < 1000; ++i) body += "é";
  server.route("/token", HttpsServer::Reply{400, body, "application/json"});
  oauth::Config config = oauth::Config::google("cid", "", endpoints_of(server));

  std::string message = failure_of([&] { oauth::token_request_blocking(config, oauth::refresh_form(config, "1//r")); });
  std::string expected = "Google refused the sign-in (400 Bad Request): ";
  for (int i = 0; i < 300; ++i) expected += "é";
  EXPECT_EQ(message, expected);
}

TEST(TokenRequest, TransportFailuresGiveTheClientsText) {
  {
    HttpsServer silent;
    // The reply is held back 5 s, well past the 300 ms timeout set next, so the client must give
    // up with timed_out rather than wait.
    silent.route("/token", HttpsServer::Reply{200, R"({"access_token":"a"})", "application/json", 5s});
    oauth::Endpoints slow = endpoints_of(silent);
    slow.http.timeout = 300ms;
    EXPECT_EQ(testing_support::request_failure_of(
                  [&] { oauth::token_request_blocking(oauth::Config::google("c", "", slow), {}); }),
              platform::RequestFailed::Reason::timed_out);
  }

  HttpsServer server;
  server.route("/token", HttpsServer::Reply{200, R"({"access_token":"a"})"});

  // The system's roots do not know the test authority.
  oauth::Endpoints untrusted = endpoints_of(server);
  untrusted.http.ca_file.clear();
  std::string text = failure_of([&] { oauth::token_request_blocking(oauth::Config::google("c", "", untrusted), {}); });
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;

  // Plain http is never used.
  oauth::Endpoints plain = endpoints_of(server);
  plain.token_url = "http://127.0.0.1:1/token";
  // Any failure passes here; the check is only that an http URL never completes as a success.
  EXPECT_NE(failure_of([&] { oauth::token_request_blocking(oauth::Config::google("c", "", plain), {}); }), "(no failure)");
}

TEST(Revoke, PostsTheTokenAndReportsARefusal) {
  HttpsServer server;
  server.route("/revoke", HttpsServer::Reply{200, ""});
  run_async(oauth::revoke("1//old token", endpoints_of(server)));
  auto seen = server.requests_to("/revoke");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "token=1%2F%2Fold+token");

  // The expected refusal quotes only the status and its reason phrase, so the reply body "SECRET
  // details" must not appear in the message.
  server.route("/revoke", HttpsServer::Reply{500, "SECRET details"});
  EXPECT_EQ(failure_of([&] { run_async(oauth::revoke("1//t", endpoints_of(server))); }),
            "Google did not revoke the sign-in (500 Internal Server Error).");
}

TEST(Revoke, TheBestEffortFormIgnoresEveryFailure) {
  HttpsServer server;
  server.route("/revoke", HttpsServer::Reply{400, R"({"error":"invalid_token"})"});
  oauth::Endpoints refused = endpoints_of(server);
  oauth::Endpoints unreachable = endpoints_of(server);
  unreachable.revoke_url = "https://127.0.0.1:1/revoke";
  EXPECT_EQ(failure_of([&] { run_async(oauth::revoke_quietly("1//t", refused)); }), "(no failure)");
  EXPECT_EQ(failure_of([&] { run_async(oauth::revoke_quietly("1//t", unreachable)); }), "(no failure)");
  // Only the refused call reached the server. The unreachable address failed before any request
  // was recorded, yet neither call reported a failure.
  EXPECT_EQ(server.requests_to("/revoke").size(), 1u);
}

}  // namespace
