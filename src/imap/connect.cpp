#include "imap/connect.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/connection_errors.hpp"
#include "platform/encoding.hpp"
#include "platform/runtime.hpp"
#include "platform/server_words.hpp"

namespace imap {
namespace {

// All the client takes from a server before the sign-in has succeeded: a
// greeting, a capability list and a refusal take a few kilobytes; a
// message's data has no place there.
constexpr std::size_t kBeforeSignIn = 256 * 1024;

platform::ServerAddress address_of(const ServerSettings& settings) {
  return {platform::ServerRole::incoming, settings.host, settings.port};
}

// The client's own record of a connection that failed while it was being
// opened ("connection lost", "io: ...", "parse: ..."), told as what the
// server did, named; none for a text that is a sentence already.
std::optional<std::string> opening_in_words(const platform::ServerAddress& server, std::string_view text) {
  if (text == "connection lost" || text == "io: bytes remaining in stream")
    return platform::connection_failure(server, platform::ConnectFailure::closed);
  if (text.starts_with("io: the server "))
    return platform::opening_failed(server, "it " + std::string(text.substr(15)));
  if (text.starts_with("io: ")) return platform::connection_failure(server, std::string(text.substr(4)), false);
  if (text.starts_with("parse: "))
    return platform::opening_failed(server,
                                    "it sent an answer that could not be read (" + std::string(text.substr(7)) + ")");
  return std::nullopt;
}

asio::awaitable<void> read_greeting(Client& client, const ServerSettings& settings) {
  std::optional<Response> greeting;
  try {
    greeting = co_await client.read_response();
  } catch (const Error& e) {
    // A first line that is no IMAP answer: another kind of server (SMTP's
    // "220 ...") listens on the port.
    if (e.message().rfind("parse: ", 0) != 0) throw;
    throw platform::ConnectionFailed(
        platform::connection_failure(address_of(settings), platform::ConnectFailure::wrong_protocol));
  }
  // Its content is not examined: OK, PREAUTH and BYE alike. A BYE makes the
  // sign-in fail, with the sign-in's message.
  if (!greeting) {
    throw platform::ConnectionFailed(
        platform::connection_failure(address_of(settings), platform::ConnectFailure::closed));
  }
}

asio::awaitable<void> login(Session& session, const ServerSettings& settings, const Secret& password) {
  Completion completion;
  try {
    Command command("LOGIN");
    command.single_line(settings.username, "the user name").single_line(password.text, "the password");
    completion = co_await session.run(command, nullptr);
  } catch (const ValidationError& e) {
    // Nothing went out: the server refused nothing.
    throw Error(platform::sign_in_not_sent(address_of(settings), e.what));
  }
  // Any other failure is the connection's, told by connect_with. The
  // refusal says which server, what to check, and ends with the
  // server's own words, not the client's record of its answer; words that
  // may repeat the password are left out.
  if (!completion.ok()) {
    const std::string_view said[] = {completion.text};
    std::optional<std::string> words;
    if (!platform::may_repeat_secret(said, password.text)) words = platform::shown_words(completion.text);
    throw Error(platform::sign_in_refused(address_of(settings), words));
  }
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
      if (challenges == 1) line.insert(0, platform::base64(auth.text));
      co_await client.send_line(line);
      continue;
    }
    if (auto* tagged = std::get_if<Tagged>(&*response)) {
      if (tagged->tag != tag) throw Error("parse: completion for another command (" + tagged->tag + ")");
      co_return Completion::of(tagged->info);
    }
  }
}

}  // namespace

std::string owner_of(const ServerSettings& settings) {
  return settings.username + "@" + settings.host + ":" + std::to_string(settings.port);
}

XOAuth2::XOAuth2(const std::string& user, const std::string& token)
    : text("user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01") {}

asio::awaitable<Session> open(const ServerSettings& settings, const Secret& secret, const ConnectOptions& options) {
  if (settings.security == Security::none && !settings.is_on_this_computer()) {
    throw Error("Quillmere connects to " + std::string(model::trim_unicode_space(settings.host)) +
                " only with encryption. \"None (not secure)\" is for a test server on this computer.");
  }
  auto tcp = co_await platform::tcp_connect(settings.host, settings.port);
  // Until the sign-in is done the server is waited on within the opening's
  // limit, which ends the opening before this bound can; the silence bound
  // is for the commands after it.
  ClientOptions opening = options.client;
  opening.inactivity = std::max(opening.inactivity, options.limit + std::chrono::seconds(1));
  opening.before_sign_in = kBeforeSignIn;
  std::unique_ptr<Client> client;
  switch (settings.security) {
    case Security::tls: {
      auto tls = co_await platform::tls_handshake(std::move(tcp), settings.host, options.tls);
      client = std::make_unique<Client>(std::move(tls), opening);
      co_await read_greeting(*client, settings);
      break;
    }
    case Security::starttls: {
      Client plain(std::move(tcp), opening);
      co_await read_greeting(plain, settings);
      const Command starttls("STARTTLS");
      const Completion started = co_await plain.run(starttls, nullptr);
      if (!started.ok()) {
        const std::string code = started.code.value_or("");
        throw platform::ConnectionFailed(
            platform::opening_failed(address_of(settings), "it refused to start the encryption",
                                     platform::shown_words(code.empty() ? started.text
                                                                        : "[" + code + "] " + started.text)));
      }
      // Whatever came before the handshake is not to be trusted, and bytes
      // already waiting after the OK were sent in clear by someone: refuse
      // the connection rather than read them as the server's (RFC 3501 6.2.1).
      if (plain.has_buffered())
        throw platform::ConnectionFailed(
            platform::opening_failed(address_of(settings), "it sent data before the encryption started"));
      auto stream = plain.release_stream();
      std::unique_ptr<platform::TcpStream> raw(dynamic_cast<platform::TcpStream*>(stream.release()));
      auto tls = co_await platform::tls_handshake(std::move(raw), settings.host, options.tls);
      // The bound is on the opening as a whole.
      opening.before_sign_in = kBeforeSignIn - std::min(kBeforeSignIn, plain.accepted());
      client = std::make_unique<Client>(std::move(tls), opening);
      break;
    }
    case Security::none:
      client = std::make_unique<Client>(std::move(tcp), opening);
      co_await read_greeting(*client, settings);
      break;
  }

  Client& signed_in = *client;
  if (!secret.is_access_token()) {
    Session session(std::move(client), owner_of(settings), address_of(settings));
    co_await login(session, settings, secret);
    signed_in.set_inactivity(options.client.inactivity);
    signed_in.lift_opening_bounds();
    co_return session;
  }
  const auto& token = secret;
  // Nothing goes out that the exchange's separators would split.
  if (has_control(settings.username)) {
    throw Error(platform::sign_in_not_sent(address_of(settings), "the user name contains a control character", false));
  }
  if (has_control(token.text)) {
    throw Error(
        platform::sign_in_not_sent(address_of(settings), "the access token contains a control character", false));
  }
  // A failure of the exchange itself is the connection's, told by
  // connect_with.
  const XOAuth2 auth(settings.username, token.text);
  const Completion completion = co_await xoauth2_exchange(*client, auth);
  if (!completion.ok()) {
    // The response code is shown too: it is looked at with the text.
    const std::string code = completion.code.value_or("");
    const std::string_view said[] = {code, completion.text};
    std::optional<std::string> words;
    if (!platform::may_repeat_secret(said, token.text))
      words = platform::shown_words(code.empty() ? completion.text : "[" + code + "] " + completion.text);
    throw Error(platform::sign_in_refused(address_of(settings), words, "Google sign-in", "access token"));
  }
  signed_in.set_inactivity(options.client.inactivity);
  signed_in.lift_opening_bounds();
  co_return Session(std::move(client), owner_of(settings), address_of(settings));
}

asio::awaitable<Session> connect_with(ServerSettings settings, Secret secret, ConnectOptions options) {
  try {
    co_return co_await platform::with_timeout(open(settings, secret, options), options.limit);
  } catch (const platform::TimedOut&) {
    throw platform::ConnectionFailed(
        platform::connection_failure(address_of(settings), platform::ConnectFailure::timed_out, options.limit));
  } catch (const Overrun& e) {
    throw platform::ConnectionFailed(platform::opening_overrun(address_of(settings), e.sent()));
  } catch (const std::system_error& e) {
    throw platform::ConnectionFailed(platform::connection_failure(address_of(settings), e.code()));
  } catch (const platform::ConnectionFailed&) {
    throw;
  } catch (const Error& e) {
    auto told = opening_in_words(address_of(settings), e.message());
    if (!told) throw;
    throw platform::ConnectionFailed(std::move(*told));
  }
}

}  // namespace imap
