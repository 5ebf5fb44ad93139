#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/loopback_listener.hpp"

namespace testing_support {
namespace {

void run_or_throw(const std::string& command) {
  // The command's output is discarded; only a nonzero exit status counts as failure.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Loops because SSL_write may accept only part of the buffer, and returns false at the first
// failure.
bool write_all(SSL* ssl, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const TestCa& TestCa::get() {
  // A function-local static builds the CA once, on first use, even when several threads call at
  // the same time.
  static const TestCa ca = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-ca-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the folder it
    // created.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::string d = pattern;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_or_throw("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                 "/ca.pem -days 2 -subj /CN=Quillmere-Test-CA"
                 " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run_or_throw("openssl req -new" + ec + " -keyout " + d + "/leaf.key -out " + d +
                 "/leaf.csr -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost,DNS:pinned.test");
    // -copy_extensions copy carries the request's subjectAltName into the signed leaf; without it,
    // the addresses would be missing from the certificate.
    run_or_throw("openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -copy_extensions copy -out " + d + "/leaf.pem");
    // The files stay until the process ends.
    static char* made = ::strdup(d.c_str());
    // made is a static, so the exit handler can still read the path after this lambda has
    // returned.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return TestCa{d + "/ca.pem", d + "/leaf.pem", d + "/leaf.key"};
  }();
  return ca;
}

HttpsServer::HttpsServer(bool ipv6) : ipv6_(ipv6) {
  // A client that gave up must not end the test process when the answer is
  // written to its closed connection.
  ::signal(SIGPIPE, SIG_IGN);
  const TestCa& ca = TestCa::get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The leaf chain and key are the ones TestCa::get() signed, so a client that uses ca.pem can
  // verify this server.
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, ca.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("test TLS context failed");
  ssl_ctx_ = ctx;

  const LoopbackListener listener = listen_on_loopback("test server", ipv6);
  listen_fd_ = listener.fd;
  port_ = static_cast<decltype(port_)>(listener.port);
  // wake_[0] is polled alongside the listener, so the destructor can stop run() while it blocks in
  // a poll with no timeout.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { run(); });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // One byte on the pipe makes poll return with fds[1] ready.
  [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
  // run() is joined before the shutdowns, so no worker or socket is added after open_ has been
  // walked.
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutdown rather than close ends blocked reads in the workers; each worker closes its own
    // descriptor.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void HttpsServer::route(const std::string& path, Reply reply) {
  // The fixed reply is copied into the handler and returned for every request.
  route(path, [reply](const Request&) { return reply; });
}

void HttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A later route for the same path replaces the earlier one.
  routes_[path] = std::move(handler);
}

std::string HttpsServer::url(const std::string& path) const {
  return (ipv6_ ? "https://[::1]:" : "https://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<HttpsServer::Request> HttpsServer::requests_to(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : requests()) {
    // The query string is ignored when matching: /a?x=1 matches /a.
    if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
  }
  return out;
}

void HttpsServer::run() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe takes priority even when a connection is waiting too.
    if (fds[1].revents) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // No timeout on the client's reads and writes: a loaded machine may
    // stop the client for seconds. Each connection has its own thread, so a
    // client that opens one and says nothing (a browser's speculative
    // connection) holds up no other, and the destructor ends every wait.
    std::lock_guard lock(mutex_);
    open_.push_back(fd);
    workers_.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard done(mutex_);
      // The descriptor is erased under the lock before close, so the destructor never shuts down a
      // reused number.
      std::erase(open_, fd);
      ::close(fd);
    });
  }
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  // A failed handshake records no request.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    return;
  }
  std::string data;
  char buf[4096];
  std::size_t head_end;
  // Reads until the blank line that ends the header. If the client closes first, a request with
  // empty fields is still recorded.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  Request request;
  if (head_end != std::string::npos) {
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // Method and target are the first two space-separated words of the request line: "GET /x?q
    // HTTP/1.1" gives GET and /x?q.
    std::size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end;
    // pos points at the CRLF before each field, and the loop ends once no further CRLF is found.
    while (pos != std::string::npos && pos < head.size()) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string field = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      std::size_t colon = field.find(':');
      if (colon != std::string::npos) {
        std::string value = field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Header names are lowercased, a repeated header keeps only its last value, and leading
        // spaces are dropped from the value.
        request.headers[lower(field.substr(0, colon))] = value;
      }
      pos = next;
    }
    request.body = data.substr(head_end + 4);
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
      length = std::stoul(it->second);
    // Body bytes already read along with the header count toward Content-Length, and reading stops
    // early if the client closes.
    while (request.body.size() < length) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.body.append(buf, static_cast<std::size_t>(n));
    }
  }

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The handler is copied out under the lock and run after the lock is released, so a handler
    // may call route() or requests().
    auto it = routes_.find(request.target.substr(0, request.target.find('?')));
    if (it != routes_.end()) handler = it->second;
  }
  // Any path without a route gets this 404.
  Reply reply{404, "not found", "text/plain"};
  if (handler) {
    // The tests' handlers keep counts of their own: one runs at a time.
    std::lock_guard one_at_a_time(handling_);
    reply = handler(request);
  }
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The wait ends at the delay or at shutdown, whichever comes first.
    stop_cv_.wait_for(lock, reply.delay, [this] { return stopping_.load(); });
  }
  std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nContent-Type: " +
                         reply.content_type + "\r\n";
  // Leaving out Content-Length gives a body that ends only when the connection closes.
  if (reply.announce_length) response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& line : reply.headers) response += line + "\r\n";
  response += "Connection: close\r\n\r\n" + reply.body;
  // During shutdown no response is written, because the socket has already been shut down.
  if (!stopping_) {
    write_all(ssl, response);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  // Clears this thread's OpenSSL errors left by the handshake or by I/O.
  ERR_clear_error();
}

}  // namespace testing_support
