/*
 * Carries out an unsubscribe request for a stored message, taking the first way that applies in a
 * fixed order: a one-click HTTPS POST when the message offers one and its sender was confirmed,
 * then a mailto: message queued in the outbox, then opening the HTTPS link in the browser. The
 * store is read and written only inside short db::lock scopes, and never across the network call
 * or the message build. On the one-click path the host's addresses must all pass the `allowed`
 * check, and a resolved name is pinned to the first of them. On the mailto: path only a plain
 * address with at most a subject and a body is accepted, and both are cleaned before the message
 * is built.
 */
#include "commands/unsubscribe.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/outbox_drafts.hpp"
#include "error/error.hpp"
#include "model/text.hpp"
#include "platform/encoding.hpp"
#include "platform/https_client.hpp"
#include "platform/offload.hpp"
#include "platform/public_address.hpp"
#include "platform/url.hpp"
#include "smtp/send.hpp"

namespace commands {
namespace {

// Thrown by both the one-click and the mailto: paths when the stored link does not parse as the
// kind they need.
constexpr const char* invalid_address = "The unsubscribe address in this message is not valid.";
constexpr std::size_t subject_chars = 120;
constexpr std::size_t body_chars = 200;
// Upper bound on the local part and on the domain of a mailto: address, each checked on its own.
constexpr std::size_t max_part = 128;
// Given to the HTTPS client as the timeout of the one-click POST.
constexpr auto one_click_timeout = std::chrono::seconds(20);

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True when every byte is an ASCII letter or digit or appears in `extra`. An empty text gives
// true, so callers test for emptiness themselves. Bytes above 127 never pass, so non-ASCII
// addresses are refused.
bool all_of(std::string_view text, std::string_view extra) {
  for (char c : text)
    if (!ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

// The first `limit` characters with control characters (C0, DEL, C1) as
// spaces, collapsed to single spaces between words; "unsubscribe" when
// nothing is left.
std::string clean_line(std::string_view text, std::size_t limit) {
  // The cut comes before cleaning, so control characters that are dropped still count toward the
  // limit.
  std::string cut = platform::first_chars(text, limit);
  std::string out;
  bool space = false;
  // Walks whole scalars: next_scalar advances `pos`, and the bytes from `start` to `pos` are
  // copied unchanged, so multibyte characters stay intact.
  for (std::size_t pos = 0; pos < cut.size();) {
    std::size_t start = pos;
    char32_t c = model::next_scalar(cut, pos);
    bool control = c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    if (control || model::is_unicode_space(c)) {
      space = true;
      continue;
    }
    // A pending space is written only before the next kept character and never at the start, so
    // leading and trailing whitespace vanish. For example, "\tStop\r\n now " gives "Stop now".
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(cut, start, pos - start);
  }
  return out.empty() ? "unsubscribe" : out;
}

// The one-click request: every address of the host must be allowed, and the
// request goes to the first of them, however the name resolves later.
std::string post_one_click(const platform::Url& url, const OneClickNetwork& network) {
  const std::string host = url.hostname();
  // 443 when the URL names no port.
  const std::uint16_t port = url.port.value_or(443);
  // An address written in the link (an IPv4 number or an IPv6 literal) is
  // checked as it stands: there is nothing to look up, and the client
  // connects to it as written, with no pin.
  asio::error_code not_an_address;
  const asio::ip::address literal = asio::ip::make_address(host, not_an_address);
  std::vector<asio::ip::address> addresses;
  // No error from make_address means the host is a literal address.
  if (!not_an_address) {
    addresses.push_back(literal);
  } else {
    try {
      addresses = network.resolve(host, port);
    } catch (const Error&) {
      throw Error("The sender's unsubscribe site " + host + " could not be found.");
    }
  }
  // An empty `allowed` function falls back to platform::is_public.
  auto allowed = network.allowed ? network.allowed : platform::is_public;
  // Starts false for an empty list, so a name that resolves to no address is refused like a
  // private one.
  bool all_allowed = !addresses.empty();
  for (const asio::ip::address& a : addresses) all_allowed = all_allowed && allowed(a);
  if (!all_allowed)
    throw Error("The unsubscribe address points to " + host + ", which is not a public website. Nothing was sent.");

  // Never empty here, because an empty list failed the check above.
  const asio::ip::address& first = addresses.front();
  platform::HttpsConfig config;
  config.user_agent = platform::quillmere_user_agent;
  // Redirects are not followed and no proxy is used, so the POST goes only to the host whose
  // addresses were checked.
  config.follow_redirects = false;
  config.use_proxy = false;
  config.timeout = one_click_timeout;
  config.ca_file = network.ca_file;
  // Only names are pinned, as "host:port:address" with IPv6 in brackets, for example
  // "example.org:443:[2001:db8::1]". The client then connects to the checked address and does not
  // resolve the name again.
  if (not_an_address)
    config.pinned_addresses = {host + ":" + std::to_string(port) + ":" +
                               (first.is_v6() ? "[" + first.to_string() + "]" : first.to_string())};
  platform::HttpsClient client(config);

  platform::HttpsRequest request;
  request.method = "POST";
  // The parser's form of the address: the host that was checked is the one
  // the client reads from it.
  request.url = url.href();
  request.content_type = "application/x-www-form-urlencoded";
  request.body = "List-Unsubscribe=One-Click";
  platform::HttpsResponse response;
  try {
    // Transport failures become a sentence that carries the client's message. A reply with a
    // failing status is reported separately below.
    response = client.send(request);
  } catch (const Error& e) {
    throw Error("The sender's unsubscribe address did not answer: " + e.message());
  }
  if (!response.ok()) throw Error("The sender refused the unsubscribe request (" + platform::status_line(response.status) + ").");
  return "posted";
}

// A plain function that hands the job on, so the job owns its copies.
asio::awaitable<std::string> one_click(platform::Url url, OneClickNetwork network) {
  // The coroutine only returns offload's awaitable: the blocking resolve and POST run inside the
  // offloaded job.
  return platform::offload(
      [url = std::move(url), network = std::move(network)] { return post_one_click(url, network); });
}

#ifdef QM_DRIVER
// A test's own server, once the driver has trusted it.
std::mutex trusted_mutex;
// Set by trust_one_click_server and read by one_click_network, both under trusted_mutex.
std::optional<std::string> trusted_ca_file;
#endif

}  // namespace

// Builds a fresh value on each call. In driver builds, once a test has trusted a server, it also
// copies that CA file and widens `allowed` to loopback addresses.
OneClickNetwork one_click_network() {
  OneClickNetwork network;
#ifdef QM_DRIVER
  std::lock_guard lock(trusted_mutex);
  if (trusted_ca_file) {
    network.ca_file = *trusted_ca_file;
    network.allowed = [](const asio::ip::address& a) { return a.is_loopback() || platform::is_public(a); };
  }
#endif
  return network;
}

#ifdef QM_DRIVER
void trust_one_click_server(const std::string& ca_file) {
  std::lock_guard lock(trusted_mutex);
  trusted_ca_file = ca_file;
}
#endif

std::optional<UnsubscribeMail> unsubscribe_mail(std::string_view link) {
  std::optional<platform::Url> url = platform::parse_url(link);
  if (!url || url->scheme != "mailto") return std::nullopt;
  std::string_view address = url->path;
  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
  // The local part may also contain ._+-= and the domain only . and -. The domain needs at least
  // one dot, which also rules out a second '@'.
  if (local.empty() || local.size() > max_part || !all_of(local, "._+-=")) return std::nullopt;
  if (domain.empty() || domain.size() > max_part || !all_of(domain, ".-") ||
      domain.find('.') == std::string_view::npos)
    return std::nullopt;

  std::string subject, body;
  // Keys are compared ignoring ASCII case. A repeated subject or body keeps its last value.
  for (const auto& [key, value] : platform::form_decode(url->query.value_or(""))) {
    std::string name = model::ascii_lower(key);
    if (name == "subject") {
      subject = value;
    } else if (name == "body") {
      body = value;
    } else {
      // Copies to other addresses or extra headers: refused as a whole.
      return std::nullopt;
    }
  }
  // A missing subject or body becomes "unsubscribe" through clean_line.
  return UnsubscribeMail{std::string(address), clean_line(subject, subject_chars), clean_line(body, body_chars)};
}

// Only & and < are escaped: the text sits in element content, where > and quotes need no escape.
std::string unsubscribe_html(std::string_view body) {
  std::string escaped;
  for (char c : body) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else {
      escaped += c;
    }
  }
  return "<p>" + escaped + "</p>";
}

// Asks for stream sockets of either family. Each result becomes an address, and IPv6 addresses
// keep their scope id. Other families are skipped, so the list can be empty without an error.
std::vector<asio::ip::address> resolve_all(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // gai_strerror's text becomes the message; post_one_click replaces it with its own sentence.
  if (rc != 0) throw Error(::gai_strerror(rc));
  // From here on freeaddrinfo runs on every way out, including a throw while the list is filled.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<asio::ip::address> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &in->sin_addr, 4);
      addresses.emplace_back(asio::ip::address_v4(b));
    } else if (a->ai_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &in6->sin6_addr, 16);
      addresses.emplace_back(asio::ip::address_v6(b, in6->sin6_scope_id));
    }
  }
  return addresses;
}

// The default `build` of UnsubscribeServices.
smtp::Built build_message(const smtp::Outgoing& message) { return smtp::build(message); }

smtp::Outgoing unsubscribe_message(const std::string& from_name, const std::string& from_address,
                                   const UnsubscribeMail& mail) {
  smtp::Outgoing message;
  message.from_name = from_name;
  message.from_address = from_address;
  message.to = mail.address;
  message.subject = mail.subject;
  message.html = unsubscribe_html(mail.body);
  return message;
}

asio::awaitable<std::string> unsubscribe(AppState& state, UnsubscribeServices services, std::int64_t message_id) {
  db::UnsubscribeInfo info;
  {
    // The lock is held only for this read and is released before any network wait.
    db::Guard guard = db::lock(state);
    info = db::unsubscribe_info(*guard, message_id);
  }
  const Unsubscribe& data = info.data;

  // One-click needs the link, the message's one-click mark and a confirmed sender. Otherwise a
  // mailto: link is taken before the page, even when an https link exists.
  if (data.https && data.one_click && info.confirmed) {
    std::optional<platform::Url> url = platform::parse_url(*data.https);
    // Only an https URL with a non-empty host is posted to. Anything else is refused here and does
    // not fall through to mail or the browser.
    if (!url || url->scheme != "https" || !url->host || url->host->empty()) throw Error(invalid_address);
    auto post = one_click(std::move(*url), services.network);
    std::string answer = co_await std::move(post);
    co_return answer;
  }

  if (data.mailto) {
    std::optional<UnsubscribeMail> mail = unsubscribe_mail(*data.mailto);
    if (!mail) throw Error(invalid_address);
    db::Identity identity;
    {
      db::Guard guard = db::lock(state);
      // The From name and address come from the account that received the message.
      identity = db::account_identity(*guard, info.account_id);
    }
    const smtp::Outgoing message = unsubscribe_message(identity.display_name, identity.address, *mail);
    // Built outside the lock, so a build failure throws before anything is queued.
    const smtp::Built built = services.build(message);
    {
      db::Guard guard = db::lock(state);
      // The row is made and queued under one hold of the lock.
      const db::NewOutgoing outgoing = smtp::outbox_row(info.account_id, built, ::now(), mail->address, mail->subject);
      db::queue_outgoing(*guard, outgoing);
    }
    // Called after the lock scope has closed and the row is queued.
    services.waker.wake_outbox();
    co_return "mailed";
  }

  if (data.https) {
    // Reached for a link without one-click or with an unconfirmed sender. The stored text is
    // handed over as it is, without parsing.
    services.opener.open_uri(*data.https);
    co_return "opened";
  }
  throw Error("This message does not say how to unsubscribe.");
}

}  // namespace commands
