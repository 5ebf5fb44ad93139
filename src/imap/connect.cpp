#include "imap/connect.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "error/error.hpp"
#include "platform/runtime.hpp"

namespace imap {
namespace {

std::string trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  auto start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  auto end = s.find_last_not_of(blanks);
  return std::string(s.substr(start, end - start + 1));
}

// Four decimal numbers 0-255 without leading zeros; the first one returned.
std::optional<int> strict_ipv4_first(std::string_view s) {
  int parts = 0, first = -1;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t len = i - start;
    if (len == 0 || len > 3 || (len > 1 && s[start] == '0')) return std::nullopt;
    int value = std::stoi(std::string(s.substr(start, len)));
    if (value > 255) return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return first;
}

constexpr const char* kSignIn = "The server did not accept the sign-in: ";
constexpr const char* kGoogleSignIn = "The server did not accept the Google sign-in: ";

asio::awaitable<void> read_greeting(Client& client) {
  auto greeting = co_await client.read_response();
  // Its content is not examined: OK, PREAUTH and BYE alike. A BYE makes the
  // sign-in fail, with the sign-in's message.
  if (!greeting) throw Error("The server closed the connection.");
}

asio::awaitable<void> login(Session& session, const ServerSettings& settings, const Password& password) {
  Completion completion;
  try {
    Command command("LOGIN");
    command.single_line(settings.username, "the user name").single_line(password.text, "the password");
    completion = co_await session.run(command, nullptr);
  } catch (const ValidationError& e) {
    throw Error(kSignIn + ("validate: " + e.what));
  } catch (const Error& e) {
    throw Error(kSignIn + e.message());
  }
  if (!completion.ok()) throw Error(kSignIn + completion.describe());
}

bool has_control(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

asio::awaitable<Completion> xoauth2_exchange(Client& client, const XOAuth2& auth) {
  auto tag = co_await client.send_tagged("AUTHENTICATE XOAUTH2");
  int challenges = 0;
  while (true) {
    auto response = co_await client.read_response();
    if (!response) throw Error("connection lost");
    if (std::holds_alternative<Continuation>(*response)) {
      // The first challenge takes the credentials. A later one carries the
      // server's error report (JSON); the client answers it with an empty
      // line so that the server sends its tagged refusal.
      if (++challenges > 2) throw Error("parse: too many authentication challenges");
      std::string line = "\r\n";
      if (challenges == 1) line.insert(0, base64_encode(auth.text));
      co_await client.send_line(line);
      continue;
    }
    if (auto* tagged = std::get_if<Tagged>(&*response)) {
      if (tagged->tag != tag) throw Error("parse: completion for another command (" + tagged->tag + ")");
      co_return Completion{tagged->info.status, tagged->info.code, tagged->info.text};
    }
  }
}

}  // namespace

std::string owner_of(const ServerSettings& settings) {
  return settings.username + "@" + settings.host + ":" + std::to_string(settings.port);
}

bool ServerSettings::is_on_this_computer() const {
  std::string h = trim(host);
  std::size_t a = 0, b = h.size();
  while (a < b && h[a] == '[') ++a;
  while (b > a && h[b - 1] == ']') --b;
  h = h.substr(a, b - a);
  for (auto& c : h) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (h == "localhost") return true;
  if (auto first = strict_ipv4_first(h)) return *first == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

XOAuth2::XOAuth2(const std::string& user, const std::string& token)
    : text("user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01") {}

std::string base64_encode(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

asio::awaitable<Session> open(const ServerSettings& settings, const Secret& secret, const ConnectOptions& options) {
  if (settings.security == Security::none && !settings.is_on_this_computer()) {
    throw Error("Quillmere connects to " + trim(settings.host) +
                " only with encryption. \"None (not secure)\" is for a test server on this computer.");
  }
  auto tcp = co_await platform::tcp_connect(settings.host, settings.port);
  std::unique_ptr<Client> client;
  switch (settings.security) {
    case Security::tls: {
      auto tls = co_await platform::tls_handshake(std::move(tcp), settings.host, options.tls);
      client = std::make_unique<Client>(std::move(tls), options.client);
      co_await read_greeting(*client);
      break;
    }
    case Security::starttls: {
      Client plain(std::move(tcp), options.client);
      co_await read_greeting(plain);
      const Command starttls("STARTTLS");
      expect_ok(co_await plain.run(starttls, nullptr));
      // Whatever came before the handshake is not to be trusted, and bytes
      // already waiting after the OK were sent in clear by someone: refuse
      // the connection rather than read them as the server's (RFC 3501 6.2.1).
      if (plain.has_buffered()) throw Error("io: the server sent unencrypted data after STARTTLS");
      auto stream = plain.release_stream();
      std::unique_ptr<platform::TcpStream> raw(dynamic_cast<platform::TcpStream*>(stream.release()));
      auto tls = co_await platform::tls_handshake(std::move(raw), settings.host, options.tls);
      client = std::make_unique<Client>(std::move(tls), options.client);
      break;
    }
    case Security::none:
      client = std::make_unique<Client>(std::move(tcp), options.client);
      co_await read_greeting(*client);
      break;
  }

  if (auto* password = std::get_if<Password>(&secret)) {
    Session session(std::move(client), owner_of(settings));
    co_await login(session, settings, *password);
    co_return session;
  }
  const auto& token = std::get<AccessToken>(secret);
  if (has_control(settings.username)) {
    throw Error(std::string(kGoogleSignIn) + "validate: the user name contains a control character");
  }
  if (has_control(token.text)) {
    throw Error(std::string(kGoogleSignIn) + "validate: the access token contains a control character");
  }
  Completion completion;
  const XOAuth2 auth(settings.username, token.text);
  try {
    completion = co_await xoauth2_exchange(*client, auth);
  } catch (const Error& e) {
    throw Error(kGoogleSignIn + e.message());
  }
  if (!completion.ok()) throw Error(kGoogleSignIn + completion.describe());
  co_return Session(std::move(client), owner_of(settings));
}

asio::awaitable<Session> connect_with(ServerSettings settings, Secret secret, ConnectOptions options) {
  try {
    co_return co_await platform::with_timeout(open(settings, secret, options), options.limit);
  } catch (const platform::TimedOut&) {
    throw Error("Connecting to " + settings.host + " timed out.");
  } catch (const std::system_error& e) {
    throw Error(e.code().message());
  }
}

}  // namespace imap
