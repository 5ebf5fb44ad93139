#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/https_client.hpp"

namespace testing_support {

// A certificate authority made for this test process with the openssl
// command, and a server certificate it signed for 127.0.0.1, ::1, localhost
// and pinned.test (a name no resolver knows).
struct TestCa {
  std::string ca_file;    // the authority's certificate (PEM), to be trusted
  std::string cert_file;  // the server's certificate
  std::string key_file;   // the server's key
  static const TestCa& get();
};

// An HTTPS server on 127.0.0.1 (or ::1) with a port chosen by the system, answering
// one request per connection, each connection in its own thread, from a
// table of routes and recording what it was sent. Unknown paths get 404.
class HttpsServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Waits this long before answering (a server that does not answer).
    std::chrono::milliseconds delay{0};
    // Extra header lines, "Name: value".
    std::vector<std::string> headers{};
    // Off sends no Content-Length: the body ends when the connection closes.
    bool announce_length = true;
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit HttpsServer(bool ipv6 = false);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void route(const std::string& path, Reply reply);
  void route(const std::string& path, Handler handler);

  // "https://127.0.0.1:<port>" (or "https://[::1]:<port>") followed by `path`.
  std::string url(const std::string& path) const;
  const std::string& ca_file() const { return TestCa::get().ca_file; }
  std::vector<Request> requests() const;
  // Requests whose path (target without query) equals `path`.
  std::vector<Request> requests_to(const std::string& path) const;
  // Connections accepted so far, whether or not a TLS handshake or a
  // request followed (a browser's speculative connection counts too).
  std::size_t connections() const { return connections_; }

 private:
  void run();
  void serve(int fd);

  bool ipv6_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
  void* ssl_ctx_ = nullptr;
  std::thread thread_;
  // One thread per accepted connection, and the sockets still open.
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  std::mutex handling_;
};

// Why a request the action makes failed, or nothing when it did not. A
// request's limit may end it in the TLS handshake on a loaded machine or
// while it waits for the answer, and libcurl words the two differently
// ("SSL connection timeout", "Operation timed out"): a test of the limit
// reads the reason.
inline std::optional<platform::RequestFailed::Reason> request_failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::RequestFailed& e) {
    return e.reason;
  }
  return std::nullopt;
}

}  // namespace testing_support
