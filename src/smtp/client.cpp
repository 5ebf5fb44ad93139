#include "smtp/client.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "error/error.hpp"
#include "parse/utf8.hpp"
#include "platform/connection_errors.hpp"
#include "platform/encoding.hpp"
#include "platform/io_stream.hpp"
#include "platform/runtime.hpp"
#include "platform/server_words.hpp"
#include "platform/upload.hpp"

namespace smtp {
namespace {

// The client's name in EHLO: the loopback address literal, so nothing about
// this computer is told to the server.
constexpr std::string_view kClientName = "[127.0.0.1]";
// Of a longer reply line only the start is kept; the rest is read and
// dropped as it arrives, up to kLongestReply bytes of one reply.
constexpr std::size_t kLongestReplyLine = 4096;
constexpr std::size_t kLongestReply = 16u << 20;
constexpr std::size_t kMostLines = 256;
constexpr std::size_t kDataChunk = 64 * 1024;

// The length of an enhanced status code (RFC 3463: "5.7.8") that begins a
// reply line, ended by a space or the line's end; 0 for none.
std::size_t status_code_length(std::string_view line) {
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at >= line.size() || line[at] != '.') return 0;
      ++at;
    }
    const std::size_t start = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == start || at - start > 3) return 0;
  }
  return at == line.size() || line[at] == ' ' ? at : 0;
}

struct Reply {
  int code = 0;
  // Text after the code, one per line: together at most the bytes a reader
  // keeps of a server's words (platform::kWordsKept); the lines past them
  // are read but not kept.
  std::vector<std::string> lines;

  // "535 5.7.8 text" with continuation lines joined by a space; the server's
  // text cleaned of controls and cut short, so it is safe to show and store.
  std::string text() const {
    std::string said;
    for (const auto& line : lines) {
      if (!said.empty()) said += ' ';
      said += line;
    }
    const std::string words = platform::shown_words(said);
    return words.empty() ? std::to_string(code) : std::to_string(code) + " " + words;
  }
  // The lines without their enhanced status codes ("5.7.8"), which a server
  // repeats on every line: what it split across two lines joins up again.
  std::vector<std::string_view> words() const {
    std::vector<std::string_view> out;
    for (std::string_view line : lines) out.push_back(line.substr(status_code_length(line)));
    return out;
  }
  bool positive() const { return code >= 200 && code < 400; }
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Digits in groups of three: 1100 gives "1,100".
std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A size as the page shows sizes: bytes, KB or MB of 1,024.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return std::to_string((bytes + 512) / 1024) + " KB";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace

std::string too_large(std::uint64_t size, std::uint64_t limit) {
  std::string message = size_text(size);
  std::string most = size_text(limit);
  // Rounded alike, the two would read as if the message fitted.
  if (message == most) {
    message = grouped(size) + " bytes";
    most = grouped(limit) + " bytes";
  }
  return "The message is " + message + "; the server accepts at most " + most + ".";
}

namespace {

std::string connect_host(const ServerSettings& settings) {
  std::string host(parse::text::trim_ascii(settings.host));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// One connection: the stream, what was read ahead, and the server's
// extensions from its last EHLO answer.
class Session {
 public:
  Session(const ServerSettings& settings, const Secret& secret, const ClientOptions& options)
      : settings_(settings), secret_(secret), options_(options), bound_(options.step) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // A session that did not end with QUIT was given up: it is aborted, so no
  // byte of the message still queued can reach the server afterwards.
  ~Session() {
    if (stream_ && !quitting_) stream_->abort();
  }

  asio::awaitable<void> open() {
    const std::string host = connect_host(settings_);
    auto tcp = co_await bounded(platform::tcp_connect(host, settings_.port), "connect");
    if (settings_.security == Security::none) {
      // The host text said "this computer"; the address must agree, so a name
      // mapped elsewhere never receives the password in clear.
      asio::error_code ec;
      auto peer = tcp->socket().remote_endpoint(ec);
      if (ec || !peer.address().is_loopback()) throw Error(encryption_required(settings_.host));
      stream_ = std::move(tcp);
    } else if (settings_.security == Security::tls) {
      stream_ = co_await bounded(platform::tls_handshake(std::move(tcp), host, options_.tls), "TLS");
    } else {
      stream_ = std::move(tcp);
    }
    greeting_ = true;
    Reply greeting = co_await read_reply();
    greeting_ = false;
    if (greeting.code != 220) throw Refusal(address(), "refused the connection", greeting.text());
    co_await ehlo();
    if (settings_.security == Security::starttls) {
      if (!has_extension("STARTTLS"))
        throw Error(said("does not offer STARTTLS, so the connection cannot be encrypted"));
      Reply ready = co_await command("STARTTLS");
      if (ready.code != 220) throw Refusal(address(), "refused to start the encryption (STARTTLS)", ready.text());
      // Bytes after the 220 were sent before encryption and could be
      // injected by anyone on the path (RFC 3207 section 6).
      if (begin_ != buffer_.size()) throw Error(said("sent data before the encryption started"));
      std::unique_ptr<platform::TcpStream> plain(static_cast<platform::TcpStream*>(stream_.release()));
      stream_ = co_await bounded(platform::tls_handshake(std::move(plain), host, options_.tls), "TLS");
      extensions_.clear();
      co_await ehlo();
    }
    co_await sign_in();
  }

  asio::awaitable<std::string> deliver(const std::string& mail_from, const std::vector<std::string>& recipients,
                                       std::string_view raw) {
    bool needs_utf8 = !parse::text::is_ascii(mail_from) ||
                      std::any_of(recipients.begin(), recipients.end(), [](const auto& r) { return !parse::text::is_ascii(r); });
    if (needs_utf8 && !has_extension("SMTPUTF8"))
      throw Unsendable(said("cannot take addresses with non-ASCII characters (it does not offer SMTPUTF8)"));
    // The size as the server counts it (RFC 1870 section 5), the last line's
    // CRLF included; a known limit is checked before anything is uploaded.
    const std::uint64_t size = raw.size() + (!raw.empty() && raw.back() != '\n' ? 2 : 0);
    if (auto limit = size_limit(); limit && size > *limit)
      throw Unsendable(too_large(size, *limit));
    // 8-bit bytes (an enclosed message sent as 8bit, UTF-8 addresses in the
    // header) go only to a server that takes them, declared (RFC 6152).
    const bool eight_bit = !parse::text::is_ascii(raw);
    if (eight_bit && !has_extension("8BITMIME"))
      throw Unsendable(said("cannot take a message with 8-bit text (it does not offer 8BITMIME)"));
    std::string mail = "MAIL FROM:<" + mail_from + ">";
    if (has_extension("SIZE")) mail += " SIZE=" + std::to_string(size);
    if (eight_bit) mail += " BODY=8BITMIME";
    if (needs_utf8) mail += " SMTPUTF8";
    Reply from = co_await command(mail);
    if (from.code != 250) throw Refusal(address(), "refused the sender " + mail_from, from.text());
    for (const auto& to : recipients) {
      Reply rcpt = co_await command("RCPT TO:<" + to + ">");
      if (rcpt.code != 250 && rcpt.code != 251)
        throw Refusal(address(), "refused the recipient " + to, rcpt.text());
    }
    Reply data = co_await command("DATA");
    if (data.code != 354) throw MessageRefused(address(), data.text());
    bound_ = options_.data_step.value_or(options_.step);
    // A failed write, the final "." included, means the server never saw the
    // message's end, so it cannot have taken it: an ordinary failure.
    co_await write_data(raw);
    // The server is silent until it has the message: the wait for its reply
    // starts when the message has left, the final "." then a few bytes.
    co_await sending(platform::wait_sent(*stream_, bound_));
    // A server that has already closed never saw the message's end either;
    // it may have said why.
    if (stream_->peer_closed())
      co_await refused_instead(said("closed the connection before the whole message was sent"));
    co_await bounded(stream_->write(asio::buffer(std::string_view(".\r\n"))), "data");
    // From here on the server may have taken the message: a lost connection
    // no longer means it was not delivered.
    Reply done;
    try {
      auto reading = read_reply();
      done = co_await std::move(reading);
    } catch (const Error& e) {
      throw OutcomeUnknown(e.message());
    } catch (const std::exception& e) {
      throw OutcomeUnknown(e.what());
    }
    bound_ = options_.step;
    if (done.code != 250) throw MessageRefused(address(), done.text());
    co_return done.text();
  }

  // Whether the signed-in server answers NOOP with success.
  asio::awaitable<bool> noop() {
    Reply reply = co_await command("NOOP");
    co_return reply.code == 250;
  }

  // Best effort: the message is already accepted or the test is done.
  asio::awaitable<void> quit() {
    quitting_ = true;
    try {
      co_await bounded(stream_->write(asio::buffer(std::string_view("QUIT\r\n"))), "QUIT");
    } catch (const std::exception&) {
    }
    co_return;
  }

 private:
  template <class T>
  asio::awaitable<T> bounded(asio::awaitable<T> operation, std::string_view step) {
    try {
      co_return co_await platform::with_timeout(std::move(operation), bound_);
    } catch (const platform::TimedOut&) {
      if (connecting(step)) throw failed(platform::ConnectFailure::timed_out, bound_);
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound_).count();
      throw Error(said("did not answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")));
    } catch (const std::system_error& e) {
      if (connecting(step))
        throw platform::ConnectionFailed(platform::connection_failure(address(), e.code()));
      throw Error(platform::connection_broke(address(), e.code().message()));
    }
  }

  // Reaching the server, the handshake and its greeting fail on the settings
  // the user typed; later steps fail on a connection that did work.
  bool connecting(std::string_view step) const { return step == "connect" || step == "TLS" || greeting_; }

  platform::ServerAddress address() const {
    return {platform::ServerRole::outgoing, connect_host(settings_), settings_.port};
  }

  // The server offers no way to sign in that fits the secret.
  std::string no_mechanism() const {
    return platform::sign_in_impossible(address(), "No compatible authentication mechanism was found");
  }

  // What the server did, named, as one sentence.
  std::string said(std::string_view what) const { return platform::server_did(address(), what); }

  platform::ConnectionFailed failed(platform::ConnectFailure failure,
                                    std::chrono::steady_clock::duration limit = {}) const {
    return platform::ConnectionFailed(platform::connection_failure(address(), failure, limit));
  }

  asio::awaitable<void> write_line(const std::string& line) {
    std::string bytes = line + "\r\n";
    co_await bounded(stream_->write(asio::buffer(bytes)), "write");
  }

  asio::awaitable<std::size_t> read_some(std::vector<char>& into) {
    co_return co_await stream_->read(asio::buffer(into));
  }

  // One line without its CRLF, at most kLongestReplyLine bytes of it; `dropped`
  // counts the bytes of the reply read and not kept.
  asio::awaitable<std::string> read_line(std::size_t& dropped) {
    while (true) {
      auto end = std::string_view(buffer_).find("\r\n", begin_);
      if (end != std::string_view::npos) {
        std::string line = buffer_.substr(begin_, std::min(end - begin_, kLongestReplyLine));
        begin_ = end + 2;
        if (begin_ == buffer_.size()) {
          buffer_.clear();
          begin_ = 0;
        }
        co_return line;
      }
      // The start of a long line is kept, and a last CR that may begin its
      // end; the bytes between go as they come.
      const std::size_t keep_end = begin_ + kLongestReplyLine;
      if (buffer_.size() > keep_end + 1) {
        const std::size_t drop_end = buffer_.size() - (buffer_.back() == '\r' ? 1 : 0);
        dropped += drop_end - keep_end;
        if (dropped > kLongestReply) throw Error(overlong());
        buffer_.erase(keep_end, drop_end - keep_end);
      }
      std::vector<char> chunk(4096);
      std::size_t n = co_await bounded(read_some(chunk), "read");
      if (n == 0) {
        if (greeting_) throw failed(platform::ConnectFailure::closed);
        throw Error(said("closed the connection"));
      }
      buffer_.append(chunk.data(), n);
    }
  }

  std::string overlong() const { return platform::sent_too_much(address(), "in one reply"); }
  // Lines that are not an SMTP reply: a line with no code, or with another
  // code in the middle of a reply.
  std::string not_smtp() const { return said("sent an answer that is not SMTP"); }

  asio::awaitable<Reply> read_reply() {
    Reply reply;
    std::size_t kept = 0, dropped = 0, lines = 0;
    while (true) {
      std::string line = co_await read_line(dropped);
      if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        // As the first line, another kind of server (IMAP's "* OK") answered.
        if (greeting_) throw failed(platform::ConnectFailure::wrong_protocol);
        throw Error(not_smtp());
      }
      int code = std::stoi(line.substr(0, 3));
      if (reply.code != 0 && code != reply.code) throw Error(not_smtp());
      reply.code = code;
      if (++lines > kMostLines) throw Error(overlong());
      if (const std::size_t room = platform::kWordsKept - kept; room > 0) {
        std::string text = line.size() > 4 ? line.substr(4, room) : std::string();
        kept += text.size();
        reply.lines.push_back(std::move(text));
      }
      if (line.size() == 3 || line[3] == ' ') co_return reply;
    }
  }

  asio::awaitable<Reply> command(const std::string& line) {
    co_await write_line(line);
    co_return co_await read_reply();
  }

  asio::awaitable<void> ehlo() {
    Reply reply = co_await command("EHLO " + std::string(kClientName));
    if (reply.code != 250) throw Refusal(address(), "refused the greeting (EHLO)", reply.text());
    extensions_.assign(reply.lines.begin() + 1, reply.lines.end());
  }

  bool has_extension(std::string_view name) const {
    for (const auto& line : extensions_) {
      std::string word = upper(line.substr(0, line.find(' ')));
      if (word == name) return true;
    }
    return false;
  }

  // The SIZE limit the server announced; none when it announced none, or 0
  // (no fixed limit, RFC 1870 section 4).
  std::optional<std::uint64_t> size_limit() const {
    for (const auto& line : extensions_) {
      auto space = line.find(' ');
      if (upper(line.substr(0, space)) != "SIZE" || space == std::string::npos) continue;
      auto digits = parse::text::trim_ascii(std::string_view(line).substr(space + 1));
      if (digits.empty() || digits.size() > 18 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      std::uint64_t limit = std::stoull(std::string(digits));
      if (limit == 0) return std::nullopt;
      return limit;
    }
    return std::nullopt;
  }

  std::vector<std::string> mechanisms() const {
    std::vector<std::string> out;
    for (const auto& line : extensions_) {
      std::string u = upper(line);
      std::size_t start;
      if (u.rfind("AUTH ", 0) == 0 || u.rfind("AUTH=", 0) == 0) start = 5;
      else continue;
      while (start < u.size()) {
        auto end = u.find(' ', start);
        if (end == std::string::npos) end = u.size();
        if (end > start) out.push_back(u.substr(start, end - start));
        start = end + 1;
      }
    }
    return out;
  }

  asio::awaitable<void> sign_in() {
    auto offered = mechanisms();
    auto has = [&](std::string_view m) { return std::find(offered.begin(), offered.end(), m) != offered.end(); };
    const std::string& user = settings_.username;
    Reply reply;
    const bool token = secret_.kind == Secret::Kind::access_token;
    if (token) {
      if (!has("XOAUTH2")) throw Error(no_mechanism());
      std::string initial = "user=" + user + "\x01" + "auth=Bearer " + secret_.text + "\x01\x01";
      reply = co_await command("AUTH XOAUTH2 " + platform::base64(initial));
      // A 334 carries the error details; the empty answer ends the exchange
      // (RFC 7628 section 3.2.3) and the final reply follows.
      if (reply.code == 334) reply = co_await command("");
    } else if (has("PLAIN")) {
      std::string initial = std::string(1, '\0') + user + std::string(1, '\0') + secret_.text;
      reply = co_await command("AUTH PLAIN " + platform::base64(initial));
    } else if (has("LOGIN")) {
      reply = co_await command("AUTH LOGIN");
      if (reply.code == 334) reply = co_await command(platform::base64(user));
      if (reply.code == 334) reply = co_await command(platform::base64(secret_.text));
    } else {
      throw Error(no_mechanism());
    }
    if (reply.code == 235) co_return;
    // The server's words only when they hold the secret in no form it may
    // have taken (as sent, encoded, split across the reply's lines).
    const std::vector<std::string_view> said = reply.words();
    std::optional<std::string> words;
    if (!platform::may_repeat_secret(said, secret_.text)) words = reply.text();
    if (token) throw SignInRefused(address(), std::move(words), "Google sign-in", "access token");
    throw SignInRefused(address(), std::move(words), "sign-in", "password");
  }

  // The message with dot-stuffing (RFC 5321 section 4.5.2), ending in CRLF,
  // with each piece written within the message's step bound; the final "."
  // is the caller's.
  asio::awaitable<void> write_data(std::string_view raw) {
    std::string chunk;
    chunk.reserve(kDataChunk + 1024);
    bool line_start = true;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (line_start && c == '.') chunk += '.';
      chunk += c;
      line_start = c == '\n';
      if (chunk.size() >= kDataChunk) {
        co_await sending(platform::write_moving(*stream_, chunk, bound_));
        chunk.clear();
      }
    }
    if (!raw.empty() && raw.back() != '\n') chunk += "\r\n";
    if (!chunk.empty()) co_await sending(platform::write_moving(*stream_, chunk, bound_));
  }

  // A step of the message's upload, whose progress is bounded: when it stops,
  // nothing could leave, whichever side is at fault.
  asio::awaitable<void> sending(asio::awaitable<void> operation) {
    std::string failure;
    try {
      co_await std::move(operation);
      co_return;
    } catch (const platform::TimedOut&) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound_).count();
      failure = platform::connection_stalled(address(), std::to_string(seconds) + " seconds");
    } catch (const std::system_error& e) {
      failure = platform::connection_broke(address(), e.code().message());
    }
    co_await refused_instead(failure);
  }

  // The message could not be sent whole (`failure`). A server that refuses
  // in the middle of it (a full mailbox) and closes has usually replied
  // first: what it had sent is read within a short bound, and its refusal
  // is thrown instead of the connection's failure.
  asio::awaitable<void> refused_instead(const std::string& failure) {
    std::optional<Reply> reply;
    try {
      reply = co_await platform::with_timeout(read_reply(), platform::kLastWords);
    } catch (const std::exception&) {
      // Nothing readable came: the connection's own failure stands.
    }
    if (reply && !reply->positive()) throw MessageRefused(address(), reply->text());
    throw Error(failure);
  }

  const ServerSettings& settings_;
  const Secret& secret_;
  const ClientOptions& options_;
  // The bound on the step under way: the message's own from the server's
  // 354 until its reply to the message's end, `step` before and after.
  std::chrono::steady_clock::duration bound_;
  std::unique_ptr<platform::IoStream> stream_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::vector<std::string> extensions_;
  // The greeting is being read: its failures are failures to connect.
  bool greeting_ = false;
  // QUIT is being sent: the session ends in the ordinary way.
  bool quitting_ = false;
};

}  // namespace

std::string encryption_required(std::string_view host) {
  return "Quillmere connects to " + std::string(parse::text::trim_ascii(host)) +
         " only with encryption. \"None (not secure)\" is for a test server on this computer.";
}

Client::Client(ServerSettings settings, Secret secret, ClientOptions options)
    : settings_(std::move(settings)), secret_(std::move(secret)), options_(std::move(options)) {}

asio::awaitable<std::string> Client::send(std::string mail_from, std::vector<std::string> recipients,
                                          std::string_view raw) const {
  if (recipients.empty()) throw Error("The message has no recipient.");
  Session session(settings_, secret_, options_);
  co_await session.open();
  std::string reply = co_await session.deliver(mail_from, recipients, raw);
  co_await session.quit();
  co_return reply;
}

asio::awaitable<bool> Client::test() const {
  Session session(settings_, secret_, options_);
  co_await session.open();
  bool answered = co_await session.noop();
  co_await session.quit();
  co_return answered;
}

Client transport(const ServerSettings& settings, const Secret& secret, ClientOptions options) {
  if (settings.security == Security::none) {
    if (!settings.is_on_this_computer()) throw Error(encryption_required(settings.host));
  } else if (!platform::is_valid_server_name(connect_host(settings))) {
    throw Error("invalid dns name");
  }
  return Client(settings, secret, std::move(options));
}

}  // namespace smtp
