#pragma once

// A scripted IMAP server on 127.0.0.1 for what a real server will not do on
// request. The script reads as a transcript, played for every connection:
//   "S: text"   the server sends text and CRLF
//   "S~ text"   the server sends text without CRLF
//   "C: text"   the client must send exactly this line (CRLF stripped)
//   "close"     the server closes the connection cleanly
//   "reset"     once what the server sent has reached the client, the
//               server closes the connection at once, dropping what the
//               client sent that it did not read (a reset, as a close with
//               unread bytes gives)
//   "silent"    the server says nothing until the client goes away
//   "hold"      the server waits until the test calls resume()
// After the last step the server waits for the client to go away. Scripts
// given per connection play in turn: the nth connection plays the nth, and
// later ones the last.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// The flags of a folder with `keywords` keywords of 100 characters each, as
// Cyrus names them in its PERMANENTFLAGS code: "(\Answered ... kw0_kkk...
// \*)". With 91 of them (Cyrus allows 100 characters) the status line is
// 9.3 kB.
std::string permanent_flags(int keywords);

// Script `a` followed by `b` (with `using testing_support::operator+`).
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

class FakeImap {
 public:
  explicit FakeImap(std::vector<std::string> script);
  struct PerConnection {
    std::vector<std::vector<std::string>> scripts;
  };
  explicit FakeImap(PerConnection scripts);
  ~FakeImap();
  FakeImap(const FakeImap&) = delete;
  FakeImap& operator=(const FakeImap&) = delete;

  std::uint16_t port() const { return port_; }
  // Every byte the clients sent, all connections together.
  std::string received() const;
  // The first step the client did not follow, or "".
  std::string mismatch() const;
  int connections() const { return connections_; }
  // Lets every script go on past its "hold" step.
  void resume();

 private:
  void serve(int fd, const std::vector<std::string>& script);

  std::vector<std::vector<std::string>> scripts_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  bool resume_ = false;
  std::string received_;
  std::string mismatch_;
  std::vector<int> open_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace testing_support
