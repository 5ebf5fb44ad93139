/*
 * Drives oauth::Listener and the code wait over real loopback TCP. The wait runs on another thread
 * through std::async, or through run_async, while these helpers act as the browser: they send raw
 * request text and read the answer until the listener closes the connection. The cases cover which
 * requests end the wait, the exact status and page each request gets, slow and idle connections,
 * the per-connection and total time limits, and the release of the port when the listener is
 * destroyed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "error/error.hpp"
#include "oauth/oauth.hpp"
#include "support/run_async.hpp"

namespace {

using namespace std::chrono_literals;

// The '-' in the state lets the last case send it as %2D and check that it is decoded before
// comparison.
const std::string state = "Expected-State_0123456789";
const std::string success_page =
    "<!doctype html><meta charset=utf-8><title>Quillmere</title><body style=\"font:16px system-ui;margin:3em\">"
    "Signed in. You can close this tab and return to Quillmere.</body>";
const std::string failure_page =
    "<!doctype html><meta charset=utf-8><title>Quillmere</title><body style=\"font:16px system-ui;margin:3em\">"
    "Sign-in failed. Return to Quillmere for details.</body>";
const std::string empty_page =
    "<!doctype html><meta charset=utf-8><title>Quillmere</title><body style=\"font:16px system-ui;margin:3em\">"
    "</body>";

// Content-Length is the page's byte count, so a page with non-ASCII text would still be measured
// correctly.
std::string ok_response(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// The five-second receive timeout makes a listener that never answers fail the test instead of
// hanging read_to_end.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The loop ends on close (0) or on error or timeout (-1). After a timeout, the answer so far is
// returned.
std::string read_to_end(int fd) {
  std::string out;
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Sends `request` as a browser would and returns the whole answer.
std::string ask(std::uint16_t port, const std::string& request) {
  // MSG_NOSIGNAL turns a send to a connection the listener already closed into an error return
  // instead of a SIGPIPE that would end the process.
  int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// A minimal HTTP/1.1 request. The blank line ends the headers, and the request has no body.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

// None of these requests may end the wait. Paths other than "/" get 404. Requests with no code, an
// empty code or a valueless code get the empty page. A code or error with a missing or wrong state
// gets the failure page, and the markup in the error value is not echoed. A request line that is
// not UTF-8 gets 400, and one over 8 KiB gets 414 whether or not it is complete.
TEST(WaitForCode, OnlyTheRedirectWithThisStateEndsTheWait) {
  oauth::Listener listener;
  auto code = std::async(std::launch::async, [&] { return oauth::wait_for_code_blocking(listener, state); });

  struct Case {
    const char* what;
    std::string request;
    std::string answer;
  } cases[] = {
      {"page icon", get("/favicon.ico"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"no query", get("/"), ok_response(empty_page)},
      {"one-word request line", "GET\r\n\r\n", ok_response(empty_page)},
      {"code without state", get("/?code=abc"), ok_response(failure_page)},
      {"code with another state", get("/?code=abc&state=other"), ok_response(failure_page)},
      {"error with another state", get("/?error=<b>pwned</b>&state=x"), ok_response(failure_page)},
      {"state only", get("/?state=" + state), ok_response(empty_page)},
      {"code without a value", get("/?state=" + state + "&code"), ok_response(empty_page)},
      {"empty code", get("/?code=&state=" + state), ok_response(empty_page)},
      {"code on another path", get("/callback?code=abc&state=" + state),
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"request line that is not UTF-8", "GET /?code=\xff\xfe HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"line longer than 8 KiB", "GET /?pad=" + std::string(9000, 'a'),
       "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"complete line longer than 8 KiB", get("/?state=" + state + "&code=c&pad=" + std::string(9000, 'a')),
       "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask(listener.port(), c.request), c.answer);
    // ASSERT stops at the first case that ends the wait, since the cases after it would no longer
    // be testing a live wait.
    ASSERT_EQ(code.wait_for(0ms), std::future_status::timeout) << "the wait ended";
  }

  // The state is compared decoded, as any other form value.
  EXPECT_EQ(ask(listener.port(), get("/?state=Expected%2DState_0123456789&code=4%2F0AbC+d&scope=x")),
            ok_response(success_page));
  // %2F decodes to '/' and '+' to a space. The extra scope member is ignored.
  EXPECT_EQ(code.get(), "4/0AbC d");
}

// Each case needs a fresh listener because an error ends its wait. A plain error value is shown as
// it is, while one with markup is replaced by fixed wording. An error ends the wait as a failure
// even when a code comes with it.
TEST(WaitForCode, AnErrorWithThisStateEndsTheWaitWithGooglesCode) {
  struct Case {
    std::string query;
    std::string message;
  } cases[] = {
      {"error=access_denied&state=" + state, "Google sign-in was not completed: access_denied"},
      {"state=" + state + "&error=%3Cscript%3E&code=x", "Google sign-in was not completed: an unexpected answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    oauth::Listener listener;
    auto code = std::async(std::launch::async, [&] { return oauth::wait_for_code_blocking(listener, state); });
    EXPECT_EQ(ask(listener.port(), get("/?" + c.query)), ok_response(failure_page));
    try {
      code.get();
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(WaitForCode, AnIdleConnectionDoesNotHoldUpTheRedirect) {
  oauth::Listener listener;
  auto started = std::chrono::steady_clock::now();
  auto code = std::async(std::launch::async, [&] { return oauth::wait_for_code_blocking(listener, state); });
  // This connection sends half a request line and then stays silent. The redirect on a second
  // connection must still be served while it waits.
  int idle = connect_to(listener.port());  // a browser's spare connection, or a local prober
  ::send(idle, "GET /?co", 8, MSG_NOSIGNAL);
  EXPECT_EQ(ask(listener.port(), get("/?code=c1&state=" + state)), ok_response(success_page));
  EXPECT_EQ(code.get(), "c1");
  // Finishing within three seconds shows that the redirect was not queued behind the idle
  // connection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ::close(idle);
}

TEST(WaitForCode, AConnectionPastItsDeadlineIsClosed) {
  oauth::Listener listener;
  oauth::WaitLimits limits;
  // An idle connection must be closed after 200 ms without any answer, and the wait must go on to
  // accept the later redirect.
  limits.per_connection = 200ms;
  auto code = std::async(std::launch::async, [&] { return oauth::wait_for_code_blocking(listener, state, limits); });
  int idle = connect_to(listener.port());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(idle), "");  // closed without an answer
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ::close(idle);
  EXPECT_EQ(ask(listener.port(), get("/?code=c2&state=" + state)), ok_response(success_page));
  EXPECT_EQ(code.get(), "c2");
}

// With a total limit of 150 ms, the waiting form run through run_async throws the timeout Error.
TEST(WaitForCode, TimesOutAndThePortIsFreedWithTheListener) {
  std::uint16_t port;
  {
    oauth::Listener listener;
    port = listener.port();
    oauth::WaitLimits limits;
    limits.total = 150ms;
    try {
      testing_support::run_async(oauth::wait_for_code(listener, state, limits));
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Sign-in timed out. Try again.");
    }
  }
  // Binding the same port succeeds only because destroying the listener at the end of the block
  // closed its socket.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(port);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace
