/*
 * Tests HttpsClient against a local HttpsServer whose own CA file the client is told to trust. It
 * covers how JSON and form bodies and the configured user agent reach the server, when redirects
 * are followed, timeouts, body size limits, refusal of plain HTTP, pinned host addresses, the
 * proxy named by the environment, and status_line's reason phrases. Each server records the
 * requests it received, which the tests read back with requests_to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "error/error.hpp"
#include "platform/https_client.hpp"
#include "support/failure_of.hpp"
#include "support/https_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::HttpsClient;
using platform::HttpsConfig;
using platform::HttpsRequest;
using testing_support::failure_of;
using testing_support::HttpsServer;

// Only the CA file is set; every other setting keeps its default.
HttpsConfig trusting(const HttpsServer& server) {
  HttpsConfig config;
  config.ca_file = server.ca_file();
  return config;
}

TEST(HttpsClient, SendsJsonAndFormBodiesWithTheFixedUserAgent) {
  HttpsServer server;
  server.route("/ping", HttpsServer::Reply{204, ""});
  HttpsConfig config = trusting(server);
  config.user_agent = "Quillmere/0.1.12";
  HttpsClient client(config);

  EXPECT_EQ(client.post_json(server.url("/ping"), R"({"a":1})").status, 204);
  EXPECT_EQ(client.post_form(server.url("/ping"), {{"k", "v w"}}).status, 204);
  auto seen = server.requests_to("/ping");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[1].headers["content-type"], "application/x-www-form-urlencoded");
  // The form pair is encoded as in an HTML form, so its space becomes "+".
  EXPECT_EQ(seen[1].body, "k=v+w");
  for (auto& r : seen) EXPECT_EQ(r.headers["user-agent"], "Quillmere/0.1.12");
}

TEST(HttpsClient, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps) {
  HttpsServer server;
  server.route("/moved", HttpsServer::Reply{302, "", "text/plain", 0ms, {"Location: " + server.url("/here")}});
  server.route("/here", HttpsServer::Reply{200, "arrived", "text/plain"});
  server.route("/to-http", HttpsServer::Reply{302, "", "text/plain", 0ms, {"Location: http://127.0.0.1:1/x"}});
  HttpsClient client(trusting(server));

  // A plain get hands back the 302 itself rather than following it.
  EXPECT_EQ(client.get(server.url("/moved")).status, 302);
  HttpsRequest follow;
  follow.url = server.url("/moved");
  follow.follow_redirects = true;
  auto answer = client.send(follow);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "arrived");

  follow.url = server.url("/to-http");
  // failure_of yields "(no failure)" only when the call did not throw, so this expects the
  // redirect to plain HTTP to fail.
  EXPECT_NE(failure_of([&] { client.send(follow); }), "(no failure)");
  EXPECT_EQ(server.requests_to("/x").size(), 0u);
}

TEST(HttpsClient, TimeOutsSizeLimitsAndPlainHttpFail) {
  {
    // The answer would come long after the request's limit (the server lets
    // it go when the test ends): the request gives up at its limit, not when
    // the answer comes.
    HttpsServer server;
    const auto answer_after = 120s;
    server.route("/slow", HttpsServer::Reply{200, "late", "text/plain", answer_after});
    HttpsClient client(trusting(server));
    HttpsRequest request;
    request.url = server.url("/slow");
    request.timeout = 200ms;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(testing_support::request_failure_of([&] { client.send(request); }),
              platform::RequestFailed::Reason::timed_out);
    // Elapsed time below the answer delay shows the request stopped at its own 200 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, answer_after);
  }
  HttpsServer server;
  server.route("/big", HttpsServer::Reply{200, std::string(5000, 'x'), "text/plain"});
  HttpsConfig small = trusting(server);
  // The 5000-byte answer exceeds this 1000-byte limit.
  small.max_body = 1000;
  EXPECT_EQ(failure_of([&] { HttpsClient(small).get(server.url("/big")); }),
            "The answer from the server was too large.");
  // A plain http URL is refused.
  EXPECT_NE(failure_of([&] { HttpsClient(trusting(server)).get("http://127.0.0.1:1/"); }), "(no failure)");
}

TEST(HttpsClient, PinnedAddressesAndNoProxy) {
  HttpsServer server;
  server.route("/here", HttpsServer::Reply{200, "pinned", "text/plain"});
  std::string port = server.url("").substr(std::string("https://127.0.0.1:").size());
  std::string url = "https://pinned.test:" + port + "/here";

  HttpsConfig config = trusting(server);
  EXPECT_NE(failure_of([&] { HttpsClient(config).get(url); }), "(no failure)");  // no such host
  // Entries take the form host:port:address, sending pinned.test on this port to the loopback
  // server without a name lookup.
  config.pinned_addresses = {"pinned.test:" + port + ":127.0.0.1"};
  EXPECT_EQ(HttpsClient(config).get(url).body, "pinned");

  // A proxy named by the environment that does not exist.
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  // Failures are captured as strings so the proxy variables are removed before anything is
  // checked.
  std::string through_proxy = failure_of([&] { HttpsClient(config).get(url); });
  config.use_proxy = false;
  std::string direct = failure_of([&] { EXPECT_EQ(HttpsClient(config).get(url).body, "pinned"); });
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_NE(through_proxy, "(no failure)");
  EXPECT_EQ(direct, "(no failure)");
}

TEST(StatusLine, GivesTheStandardReasonPhrase) {
  EXPECT_EQ(platform::status_line(200), "200 OK");
  EXPECT_EQ(platform::status_line(400), "400 Bad Request");
  EXPECT_EQ(platform::status_line(503), "503 Service Unavailable");
  // A code with no standard phrase gives just the number.
  EXPECT_EQ(platform::status_line(599), "599");
}

}  // namespace
