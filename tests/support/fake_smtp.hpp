#pragma once

// A capturing SMTP server on 127.0.0.1 for the client's tests: implicit TLS
// or STARTTLS with the test certificate authority, PLAIN, LOGIN and XOAUTH2,
// a scripted refusal at any step, a stall before the final reply to DATA, and
// a connection cut in the middle of DATA or after its end.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

struct ssl_ctx_st;

namespace testing_support {

struct FakeSmtpOptions {
  bool implicit_tls = false;
  bool offer_starttls = true;
  bool smtputf8 = false;
  bool eight_bit_mime = true;
  // Mechanisms on the AUTH line; empty: no AUTH offered at all.
  std::string auth = "PLAIN LOGIN XOAUTH2";
  // A reply that replaces the normal one at a step: "greeting", "ehlo",
  // "starttls", "auth", "mail", "rcpt", "data" (the 354), "end" (after the
  // final dot) or "noop".
  std::map<std::string, std::string> replies{};
  // Bytes sent right after the 220 to STARTTLS, before the handshake.
  std::string after_starttls{};
  // Holds the reply to the final dot until release() is called.
  bool stall_after_data = false;
  // After the 354, reads nothing more until release() is called: an upload
  // that cannot move.
  bool stall_in_data = false;
  // Takes the message after the final dot and closes the connection
  // without a reply: the reply lost on the way.
  bool drop_after_data = false;
  // After the 354, reads this many bytes of the message and resets the
  // connection: the server never sees the message's end. 0: off.
  std::size_t cut_data_after = 0;
  // With cut_data_after: the reply sent just before the reset, as a server
  // that refuses the message while it comes ("552 5.2.2 Mailbox full").
  std::string reply_at_cut{};
  // The SIZE line of the EHLO answer ("SIZE 1000"); empty: none.
  std::string size{};
  // Sends nothing at all after accepting: a server that never answers.
  bool silent = false;
  // The certificate and key to present, as a path without ".pem" and ".key";
  // empty: its own "server".
  std::string certificate{};
};

struct Captured {
  std::string mail_from;
  std::vector<std::string> recipients;
  std::string data;  // as the client meant it: dot-stuffing removed
  bool tls = false;
  std::string mechanism;
};

class FakeSmtp {
 public:
  static constexpr const char* user = "test@example.com";
  static constexpr const char* password = "secret-pw";
  static constexpr const char* token = "good-token";

  explicit FakeSmtp(FakeSmtpOptions options = {});
  ~FakeSmtp();
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;

  std::uint16_t port() const { return port_; }
  // The sentence with SERVER as the client names this server reached as
  // "localhost" ("outgoing mail server localhost on port 40123").
  std::string named(std::string sentence) const {
    const std::string name = "outgoing mail server localhost on port " + std::to_string(port_);
    for (std::size_t at; (at = sentence.find("SERVER")) != std::string::npos;) sentence.replace(at, 6, name);
    return sentence;
  }
  std::string ca_file() const { return dir_.file("ca.pem"); }
  std::string other_ca_file() const { return dir_.file("other-ca.pem"); }

  std::vector<Captured> messages() const;
  // Every line the clients sent outside DATA, in order.
  std::vector<std::string> commands() const;
  int connections() const;
  // Blocks until a client has sent a whole message that is being held.
  void wait_for_stalled_data();
  void release();

 private:
  struct Connection;
  void serve();
  void handle(Connection& connection);

  FakeSmtpOptions options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  ssl_ctx_st* context_ = nullptr;
  std::thread thread_;
  // One thread per accepted connection, and the sockets still open.
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  bool stalled_ = false;
  int connections_ = 0;
  std::vector<Captured> messages_;
  std::vector<std::string> commands_;
};

}  // namespace testing_support
