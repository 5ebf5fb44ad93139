#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_driver.hpp"
#include "support/app_process.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"
#include "support/x_window.hpp"

// The test driver hook: only a socket handed down at start by the process
// that started the program controls it, and then input reaches the page as
// a person's would.

namespace {

using nlohmann::json;

class DriverHook : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::KeyringSession::get(); }
  testing_support::VirtualDisplay display;
  testing_support::TempDir home;
};

// A request the hook answers on the main loop's first turn after the socket
// is read: an unknown command.
const std::string kProbe = "{\"id\":1,\"cmd\":\"no-such-command\"}\n";

// Everything the other end wrote before it closed its end (or, for a socket
// still held elsewhere, what is there now).
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int count_lines_with(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The program started with `variable` (or none) and with `inherited` open
// and not close-on-exec: it starts, runs until its page is ready, and ends
// when its window is closed. Answers its output.
std::string run_to_ready_and_close(const testing_support::TempDir& home, const std::vector<std::string>& env) {
  std::vector<std::string> entries = env;
  entries.push_back("QUILLMERE_TIMING=1");
  testing_support::AppProcess program(home.path(), entries);
  EXPECT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
  EXPECT_TRUE(testing_support::close_window("Quillmere"));
  EXPECT_EQ(program.wait(), 0) << program.output();
  return program.output();
}

TEST_F(DriverHook, ASocketPassedWithTheVariableIsServedAndNothingElseIs) {
  // Without the variable an inherited stream socket is never read: the
  // program ends, its end closes, and nothing was answered.
  {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::fcntl(pair[1], F_SETFD, 0);
    ASSERT_EQ(::send(pair[0], kProbe.data(), kProbe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kProbe.size()));
    const std::string output = run_to_ready_and_close(home, {});
    ::close(pair[1]);
    EXPECT_EQ(drain(pair[0]), "");
    EXPECT_EQ(output.find("QUILLMERE_DRIVER_FD"), std::string::npos) << output;
    ::close(pair[0]);
  }
  // With it, the same request is answered before the page is ready.
  {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::fcntl(pair[1], F_SETFD, 0);
    ASSERT_EQ(::send(pair[0], kProbe.data(), kProbe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kProbe.size()));
    const std::string output = run_to_ready_and_close(home, {"QUILLMERE_DRIVER_FD=" + std::to_string(pair[1])});
    ::close(pair[1]);
    const json answer = json::parse(drain(pair[0]));
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "unknown command no-such-command");
    ::close(pair[0]);
  }
}

TEST_F(DriverHook, ABadDescriptorIsIgnoredWithOneLineAndTheProgramRuns) {
  testing_support::TempDir scratch;
  const int file = ::open(scratch.file("plain").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  int datagram[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram), 0);
  ::fcntl(datagram[1], F_SETFD, 0);
  int closed[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, closed), 0);
  ::close(closed[1]);  // a number that was a socket and is no longer open
  struct Case {
    std::string value;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {std::to_string(file), "is not a socket"},
      {std::to_string(closed[1]), "is not open"},
      {std::to_string(datagram[1]), "is not a stream socket"},
      {"", "not a descriptor number"},
      {"3x", "not a descriptor number"},
      {"-1", "not a descriptor number"},
      {"99999999999", "not a descriptor number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string probe = "{\"id\":1,\"cmd\":\"no-such-command\"}\n";
    ::send(datagram[0], probe.data(), probe.size(), MSG_NOSIGNAL);
    const std::string output = run_to_ready_and_close(home, {"QUILLMERE_DRIVER_FD=" + c.value});
    EXPECT_EQ(count_lines_with(output, "QUILLMERE_DRIVER_FD ignored"), 1) << output;
    EXPECT_NE(output.find("QUILLMERE_DRIVER_FD ignored: " + (c.reason == "not a descriptor number"
                                                                 ? c.reason
                                                                 : "descriptor " + c.value + " " + c.reason)),
              std::string::npos)
        << output;
    // The datagram socket's probe is still unread: nothing was taken from it, and nothing came back.
    EXPECT_EQ(drain(datagram[0]), "");
    drain(datagram[1]);
  }
  ::close(file);
  ::close(datagram[0]);
  ::close(datagram[1]);
  ::close(closed[0]);
}

// A connected pair of stream sockets, both ends close-on-exec, with the
// probe waiting at the second end.
void probed_pair(int pair[2]) {
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::send(pair[0], kProbe.data(), kProbe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kProbe.size()));
}

// A connected pair of stream sockets made by another process (a child that
// hands both ends over and ends), so that neither end's peer is this one.
void pair_made_elsewhere(int out[2]) {
  int carrier[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int made[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, made) != 0) ::_exit(1);
    char byte = 'x';
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof made)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof made);
    std::memcpy(CMSG_DATA(header), made, sizeof made);
    ::_exit(::sendmsg(carrier[1], &message, 0) == 1 ? 0 : 1);
  }
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(carrier[0], &message, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(carrier[0]);
  ::close(carrier[1]);
  ASSERT_EQ(n, 1);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  ASSERT_NE(header, nullptr);
  std::memcpy(out, CMSG_DATA(header), 2 * sizeof(int));
}

TEST_F(DriverHook, StandardStreamsAndSocketsOfOtherProcessesAreNeverTaken) {
  const std::string refused = "QUILLMERE_DRIVER_FD ignored: descriptor ";
  // Standard input is a stream socket whose other end this test holds.
  {
    int pair[2];
    ASSERT_NO_FATAL_FAILURE(probed_pair(pair));
    testing_support::AppProcess program(home.path(), {"QUILLMERE_DRIVER_FD=0", "QUILLMERE_TIMING=1"}, {},
                                        testing_support::AppProcess::program_path(), {.in = pair[1]});
    ::close(pair[1]);
    ASSERT_TRUE(program.read_until("quillmere-ready-ms ")) << program.output();
    ASSERT_TRUE(testing_support::close_window("Quillmere"));
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_EQ(count_lines_with(program.output(), refused + "0 is a standard stream"), 1) << program.output();
    EXPECT_EQ(drain(pair[0]), "");
    ::close(pair[0]);
  }
  // Standard error is a stream socket (as a journal's is): what the program
  // writes there arrives, and no answer among it.
  {
    int pair[2];
    ASSERT_NO_FATAL_FAILURE(probed_pair(pair));
    testing_support::AppProcess program(home.path(), {"QUILLMERE_DRIVER_FD=2", "QUILLMERE_TIMING=1"}, {},
                                        testing_support::AppProcess::program_path(), {.err = pair[1]});
    ::close(pair[1]);
    std::string written;
    while (written.find("quillmere-ready-ms ") == std::string::npos) {
      pollfd p{pair[0], POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 120000), 1) << written;
      char buffer[4096];
      const ssize_t n = ::recv(pair[0], buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0) << written;
      written.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(testing_support::close_window("Quillmere"));
    EXPECT_EQ(program.wait(), 0) << written;
    written += drain(pair[0]);
    EXPECT_EQ(count_lines_with(written, refused + "2 is a standard stream"), 1) << written;
    EXPECT_EQ(written.find("\"id\""), std::string::npos) << written;
    ::close(pair[0]);
  }
  // A stream socket whose other end another process made.
  {
    int pair[2] = {-1, -1};
    pair_made_elsewhere(pair);
    ASSERT_GE(pair[1], 0);
    ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(::send(pair[0], kProbe.data(), kProbe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kProbe.size()));
    const std::string output = run_to_ready_and_close(home, {"QUILLMERE_DRIVER_FD=" + std::to_string(pair[1])});
    ::close(pair[1]);
    EXPECT_EQ(count_lines_with(output, refused + std::to_string(pair[1]) +
                                           " is not connected to the process that started Quillmere"),
              1)
        << output;
    EXPECT_EQ(drain(pair[0]), "");
    ::close(pair[0]);
  }
}

TEST_F(DriverHook, ASecondStartWithTheVariableGivesNoControlOfTheRunningProgram) {
  testing_support::AppProcess first(home.path(), {"QUILLMERE_TIMING=1"});
  ASSERT_TRUE(first.read_until("quillmere-ready-ms ")) << first.output();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::fcntl(pair[1], F_SETFD, 0);
  ASSERT_EQ(::send(pair[0], kProbe.data(), kProbe.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kProbe.size()));
  {
    testing_support::AppProcess second(home.path(), {"QUILLMERE_DRIVER_FD=" + std::to_string(pair[1])});
    ::close(pair[1]);
    EXPECT_EQ(second.wait(), 0) << second.output();
  }
  // The second copy handed over and ended; no process holds the other end
  // any more (the running one never had it), and nothing was answered.
  pollfd p{pair[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  // The end closed with the request unread (ECONNRESET), or read and left
  // unanswered (end of stream).
  char byte;
  const ssize_t n = ::recv(pair[0], &byte, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
  ::close(pair[0]);
  EXPECT_TRUE(first.running());
}

TEST_F(DriverHook, ClicksAndKeysReachThePageAsTrustedInput) {
  testing_support::AppDriver app(home.path());
  app.eval(R"JS(
    window.__seen = [];
    for (const type of ["click", "keydown", "input"])
      document.addEventListener(type, (e) => window.__seen.push({ type, trusted: e.isTrusted, key: e.key ?? null }), true);
  )JS");
  // The welcome screens of a fresh home lead to the add-account form.
  app.click_button("Get started");
  app.wait_for("window.__seen.some((e) => e.type === 'click')", "the click");
  app.press("Escape");
  app.wait_for("window.__seen.some((e) => e.type === 'keydown' && e.key === 'Escape')", "the key");
  const json seen = app.eval("return window.__seen;");
  for (const json& event : seen) EXPECT_EQ(event["trusted"], true) << event.dump();

  // Typed text lands in the focused field as the page's own input.
  app.eval(R"JS(
    const field = document.createElement("input");
    field.id = "typing-probe";
    field.style = "position:fixed;top:0;left:0;width:300px;height:40px;z-index:99999";
    document.body.append(field);
  )JS");
  app.click("#typing-probe");
  app.wait_for("document.activeElement?.id === 'typing-probe'", "the field's focus");
  app.type("Hello, World 42!");
  app.press("BackSpace");
  app.wait_for("document.getElementById('typing-probe').value === 'Hello, World 42'",
               "the typed text");
  const json typed = app.eval("return window.__seen.filter((e) => e.type === 'input').map((e) => e.trusted);");
  // The text is checked above; the engine may fold input events of keys that
  // arrive together, so their number is not.
  EXPECT_FALSE(typed.empty());
  for (const json& trusted : typed) EXPECT_EQ(trusted, true);
  app.screenshot("00-driver");
  EXPECT_EQ(app.quit(), 0) << app.output();
}

}  // namespace
