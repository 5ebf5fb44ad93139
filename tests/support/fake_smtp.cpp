/*
 * Runs a capturing SMTP server on loopback. A listener thread accepts connections and gives each
 * one a worker thread, which drives a Connection through handle(); handle() answers commands as
 * FakeSmtpOptions directs. Connection wraps one socket with an optional TLS session over the
 * shared SSL_CTX, plus a read buffer and line and byte readers that throw when the stream ends.
 * Commands, captured messages, the connection count, the open-socket list and the stall and
 * release flags all sit under one mutex, and changed_ signals stalls, releases and shutdown. The
 * destructor releases any stall and shuts down open sockets before joining threads.
 */
#include "support/fake_smtp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <stdexcept>

#include "support/test_ca.hpp"

#include "support/loopback_listener.hpp"

namespace testing_support {

namespace {

std::string decode_base64(const std::string& text) {
  if (text.empty()) return {};
  // text.size() bytes is always enough room, because decoding yields 3 bytes for every 4
  // characters.
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock counts padding as zero bytes. A 4-character group ending in == yields 3 bytes,
  // and the 2 that belong to the padding are cut off below.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "(bad base64)";
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string upper(std::string s) {
  // Only ASCII letters change, so verbs compare without regard to case or locale.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

}  // namespace

// Owns one accepted socket. Its destructor ends TLS if it is on and then closes the descriptor,
// and close() also removes the descriptor from the server's open list.
struct FakeSmtp::Connection {
  FakeSmtp& server;
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  std::string buffer;

  ~Connection() {
    if (ssl) {
      // Sends the TLS close alert before the session is freed.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    close();
  }

  // Ends the connection at once with a reset, unread bytes left behind, so
  // the client's next write fails.
  void reset() {
    // SO_LINGER on with zero seconds turns the close below into a reset.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    if (ssl) {
      // The session is freed without SSL_shutdown, so no close alert goes out ahead of the reset.
      SSL_free(ssl);
      ssl = nullptr;
    }
    close();
  }

  // The server stops waking this socket before the number can be reused.
  void close() {
    // Calling it twice does nothing the second time: reset() and then the destructor both call
    // close(), and by the second call fd is -1.
    if (fd < 0) return;
    {
      std::lock_guard lock(server.mutex_);
      // Removing the descriptor under the lock before ::close keeps the destructor from shutting
      // down a reused number.
      std::erase(server.open_, fd);
    }
    ::close(fd);
    fd = -1;
  }

  // Reads until at least `n` bytes wait in the buffer.
  void read_at_least(std::size_t n) {
    while (buffer.size() < n) {
      char chunk[16384];
      // It asks only for the bytes still missing, so the rest of the message stays unread when the
      // reset comes.
      long want = static_cast<long>(std::min(sizeof chunk, n - buffer.size()));
      long n_read = ssl ? SSL_read(ssl, chunk, static_cast<int>(want)) : ::recv(fd, chunk, static_cast<std::size_t>(want), 0);
      // A closed stream or a failed read throws, and the worker's catch treats that as the client
      // leaving.
      if (n_read <= 0) throw std::runtime_error("closed");
      buffer.append(chunk, static_cast<std::size_t>(n_read));
    }
  }

  void start_tls() {
    ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // The handshake runs on the same descriptor. A failure throws and ends the connection.
    if (SSL_accept(ssl) != 1) throw std::runtime_error("handshake failed");
  }

  void write(const std::string& bytes) {
    if (ssl) {
      // Write results are ignored; a client that has gone away shows up at the next read.
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  }
  void reply(const std::string& line) { write(line + "\r\n"); }

  // One line without its CRLF; throws at the end of the stream.
  std::string line() {
    while (true) {
      // Lines split at CRLF only, so a lone LF stays inside the line.
      auto end = buffer.find("\r\n");
      if (end != std::string::npos) {
        std::string out = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return out;
      }
      char chunk[16384];
      long n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("closed");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

FakeSmtp::FakeSmtp(FakeSmtpOptions options) : options_(std::move(options)) {
  // TLS writes to a client that has gone would otherwise end the test run.
  ::signal(SIGPIPE, SIG_IGN);
  // Certificates are generated into this server's own temporary folder, which ca_file() and
  // other_ca_file() also point into.
  make_test_certificates(dir_.path().string());
  context_ = SSL_CTX_new(TLS_server_method());
  // An empty option picks the generated "server" pair. Either way, ".pem" and ".key" are appended
  // to the path.
  const std::string certificate = options_.certificate.empty() ? dir_.file("server") : options_.certificate;
  SSL_CTX_use_certificate_chain_file(context_, (certificate + ".pem").c_str());
  SSL_CTX_use_PrivateKey_file(context_, (certificate + ".key").c_str(), SSL_FILETYPE_PEM);
  const LoopbackListener listener = listen_on_loopback("fake SMTP server");
  listener_ = listener.fd;
  port_ = static_cast<decltype(port_)>(listener.port);
  // The listener thread starts last, once context_ and listener_ are set.
  thread_ = std::thread([this] { serve(); });
}

FakeSmtp::~FakeSmtp() {
  {
    std::lock_guard lock(mutex_);
    // released_ is set as well, so a worker stalled in DATA stops waiting.
    stopping_ = true;
    released_ = true;
    // A client that keeps its connection open (or went quiet) is no reason
    // to wait: its reads and writes end here.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes stalled workers and any caller blocked in wait_for_stalled_data().
  changed_.notify_all();
  // The listener thread is joined first, so no worker is added to workers_ while they are being
  // joined.
  thread_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

std::vector<Captured> FakeSmtp::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FakeSmtp::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

int FakeSmtp::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeSmtp::wait_for_stalled_data() {
  std::unique_lock lock(mutex_);
  // Also returns on shutdown, so a test blocked here cannot outlive the server.
  changed_.wait(lock, [&] { return stalled_ || stopping_; });
}

void FakeSmtp::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void FakeSmtp::serve() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // stopping_ is checked under the lock on every pass. The 50 ms poll bounds how long shutdown
      // waits for this loop.
      if (stopping_) break;
    }
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // No receive timeout: the client's pace is the client's (a loaded
    // machine may stop it for seconds), and the destructor ends every wait.
    if (options_.cut_data_after > 0) {
      // A small window: the client cannot park a large message in the
      // kernel's buffers before the cut.
      int small = 16384;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    std::lock_guard lock(mutex_);
    // This check runs under the same lock the destructor holds while it shuts down open_, so no
    // socket added after that pass misses shutdown.
    if (stopping_) {
      ::close(fd);
      break;
    }
    ++connections_;
    open_.push_back(fd);
    // Each connection its own thread: one a client keeps open never holds
    // up the next.
    workers_.emplace_back([this, fd] {
      // The Connection lives on the worker's stack. Its destructor closes the socket whether
      // handle() returns or throws.
      Connection connection{*this, fd, context_, nullptr, {}};
      try {
        handle(connection);
      } catch (const std::exception&) {
        // The client went away or broke the protocol; the next one may come.
      }
      // Clears this thread's OpenSSL error queue, so errors from one connection do not linger.
      ERR_clear_error();
    });
  }
}

void FakeSmtp::handle(Connection& c) {
  auto scripted = [&](const char* step, const std::string& normal) {
    auto it = options_.replies.find(step);
    return it == options_.replies.end() ? normal : it->second;
  };
  // A reply starting with 2 or 3 counts as positive. An empty reply is not positive, since
  // reply[0] is then the null character.
  auto positive = [](const std::string& reply) { return reply[0] == '2' || reply[0] == '3'; };
  if (options_.silent) {
    try {
      // Reads one line and sends nothing. The wait ends when the client closes or the destructor
      // shuts the socket down.
      c.line();
    } catch (const std::exception&) {
    }
    return;
  }
  if (options_.implicit_tls) c.start_tls();
  std::string greeting = scripted("greeting", "220 fake.example ESMTP ready");
  c.reply(greeting);
  // A scripted negative greeting is sent, and then the connection closes.
  if (!positive(greeting)) return;
  Captured current;
  bool signed_in = false;
  while (true) {
    std::string line = c.line();
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(line);
    }
    // The verb is the text before the first space, uppercased, so "ehlo x" and "EHLO x" are
    // handled alike.
    std::string verb = upper(line.substr(0, line.find(' ')));
    if (verb == "EHLO") {
      // A scripted ehlo reply replaces the whole capability list.
      std::string refusal = scripted("ehlo", "");
      if (!refusal.empty()) {
        c.reply(refusal);
        continue;
      }
      std::string out = "250-fake.example\r\n";
      // STARTTLS is offered only while the session is still in plaintext.
      if (options_.offer_starttls && !c.ssl) out += "250-STARTTLS\r\n";
      if (options_.smtputf8) out += "250-SMTPUTF8\r\n";
      if (!options_.size.empty()) out += "250-" + options_.size + "\r\n";
      if (!options_.auth.empty()) out += "250-AUTH " + options_.auth + "\r\n";
      // The last capability line uses a space after 250 to end the multi-line reply; 8BITMIME or
      // HELP fills that place.
      out += options_.eight_bit_mime ? "250 8BITMIME\r\n" : "250 HELP\r\n";
      c.write(out);
    } else if (verb == "STARTTLS") {
      std::string reply = scripted("starttls", "220 go ahead");
      // after_starttls goes out in the same write as the 220, so the client receives it in
      // plaintext before the handshake.
      c.write(reply + "\r\n" + options_.after_starttls);
      // Only a reply starting with 220 starts the handshake; any other keeps the session in
      // plaintext.
      if (reply.rfind("220", 0) == 0) c.start_tls();
    } else if (verb == "AUTH") {
      // A bare "AUTH" is shorter than 5 characters, so substr throws and the worker ends the
      // connection. The mechanism is the next word, and anything after it is the initial response.
      std::string rest = line.substr(5);
      std::string mechanism = upper(rest.substr(0, rest.find(' ')));
      std::string initial = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      bool ok = false;
      if (mechanism == "PLAIN") {
        // PLAIN expects the initial response to decode to NUL, user, NUL, password, that is, with
        // an empty authorization identity.
        ok = decode_base64(initial) == std::string(1, '\0') + user + std::string(1, '\0') + password;
      } else if (mechanism == "LOGIN") {
        // LOGIN prompts twice and decodes one client line for the user name and one for the
        // password.
        c.reply("334 VXNlcm5hbWU6");
        std::string name = decode_base64(c.line());
        c.reply("334 UGFzc3dvcmQ6");
        ok = name == user && decode_base64(c.line()) == password;
      } else if (mechanism == "XOAUTH2") {
        // XOAUTH2 expects user=, the user, a 0x01 byte, auth=Bearer and the token, then two 0x01
        // bytes. On a mismatch the server sends a 334 challenge and reads the client's reply line
        // before the final refusal.
        ok = decode_base64(initial) == std::string("user=") + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
        if (!ok) {
          c.reply("334 eyJzdGF0dXMiOiI0MDEifQ==");
          c.line();
        }
      }
      std::string reply = scripted("auth", ok ? "235 2.7.0 Accepted" : "535 5.7.8 Username and Password not accepted");
      // Sign-in follows the reply actually sent: a scripted 235 signs in even with wrong
      // credentials, and a scripted refusal blocks correct ones.
      signed_in = reply.rfind("235", 0) == 0;
      current.mechanism = mechanism;
      c.reply(reply);
    } else if (verb == "MAIL") {
      if (!signed_in) {
        c.reply("530 5.7.0 Authentication required");
        continue;
      }
      std::string reply = scripted("mail", "250 2.1.0 Ok");
      if (reply.rfind("250", 0) == 0) {
        // The address is the text between the first < and the first > on the line.
        auto open = line.find('<'), close = line.find('>');
        current.mail_from = line.substr(open + 1, close - open - 1);
      }
      c.reply(reply);
    } else if (verb == "RCPT") {
      std::string reply = scripted("rcpt", "250 2.1.5 Ok");
      if (reply.rfind("250", 0) == 0) {
        auto open = line.find('<'), close = line.find('>');
        // Accepted recipients build up in current until the message ends.
        current.recipients.push_back(line.substr(open + 1, close - open - 1));
      }
      c.reply(reply);
    } else if (verb == "DATA") {
      std::string reply = scripted("data", "354 End data with <CR><LF>.<CR><LF>");
      c.reply(reply);
      // A scripted answer to DATA other than 354 leaves the session in command mode.
      if (reply.rfind("354", 0) != 0) continue;
      if (options_.stall_in_data) {
        std::unique_lock lock(mutex_);
        // Once released, the worker returns without reading further, so the client's upload never
        // completes.
        changed_.wait(lock, [&] { return released_; });
        return;
      }
      if (options_.cut_data_after > 0) {
        // With cut_data_after = 1000, the buffer ends up holding at least 1000 bytes, counting any
        // bytes already buffered after the DATA line, and then the reset follows.
        c.read_at_least(options_.cut_data_after);
        if (!options_.reply_at_cut.empty()) c.reply(options_.reply_at_cut);
        c.reset();
        return;
      }
      while (true) {
        std::string data_line = c.line();
        if (data_line == ".") break;
        // Removes one leading dot to undo dot-stuffing: "..x" is stored as ".x".
        if (!data_line.empty() && data_line[0] == '.') data_line.erase(0, 1);
        current.data += data_line + "\r\n";
      }
      if (options_.stall_after_data) {
        std::unique_lock lock(mutex_);
        // stalled_ is never cleared, so later wait_for_stalled_data() calls return at once.
        stalled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      if (options_.drop_after_data) {
        // The message is recorded even though no final reply is sent.
        current.tls = c.ssl != nullptr;
        std::lock_guard lock(mutex_);
        messages_.push_back(current);
        return;
      }
      std::string end = scripted("end", "250 2.0.0 Ok: queued as 1");
      // Only a 250 final reply records the message. Recipients and data are cleared either way,
      // while mail_from and mechanism carry over to the next message.
      if (end.rfind("250", 0) == 0) {
        current.tls = c.ssl != nullptr;
        std::lock_guard lock(mutex_);
        messages_.push_back(current);
      }
      current.recipients.clear();
      current.data.clear();
      c.reply(end);
    } else if (verb == "QUIT") {
      c.reply("221 2.0.0 Bye");
      return;
    } else if (verb == "NOOP") {
      c.reply(scripted("noop", "250 Ok"));
    } else if (verb == "RSET") {
      c.reply("250 Ok");
    } else {
      c.reply("502 5.5.2 Command not recognised");
    }
  }
}

}  // namespace testing_support
