#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "desktop/desktop.hpp"
#include "smtp/message.hpp"

// Leaving a mailing list from what was stored when the message arrived:
// the RFC 8058 one-click request, an unsubscribe message through the outbox,
// or the list's page in the browser.
namespace commands {

// What a mailto: unsubscribe link asks for.
struct UnsubscribeMail {
  std::string address;
  std::string subject;
  std::string body;
  bool operator==(const UnsubscribeMail&) const = default;
};

// The link's address, subject and body; none when the link is not a plain
// mailto: address with at most a subject and a body. Subject and body come
// without control characters or line breaks ("unsubscribe" when empty).
std::optional<UnsubscribeMail> unsubscribe_mail(std::string_view link);

// The body text as the HTML of the message: "&" and "<" escaped, in a
// paragraph.
std::string unsubscribe_html(std::string_view body);

// The outgoing-message builder (smtp::build in the program); throws Error
// with its own text.
using MessageBuilder = std::function<smtp::Built(const smtp::Outgoing&)>;
smtp::Built build_message(const smtp::Outgoing& message);

// The unsubscribe message for the account's identity: to the link's
// address with its subject and body, nothing else.
smtp::Outgoing unsubscribe_message(const std::string& from_name, const std::string& from_address,
                                   const UnsubscribeMail& mail);

// Every address of a host name and port; throws Error when it cannot be
// resolved.
std::vector<asio::ip::address> resolve_all(const std::string& host, std::uint16_t port);

// The network of the one-click request. The defaults are the only ones the
// program uses; tests replace them to reach their own loopback server.
struct OneClickNetwork {
  std::function<std::vector<asio::ip::address>(const std::string&, std::uint16_t)> resolve = resolve_all;
  std::function<bool(const asio::ip::address&)> allowed;  // empty: platform::is_public
  std::string ca_file;  // trusted certificates instead of the system's
};

// The one-click network the program uses: the defaults, unless a test
// driver has trusted its own server.
OneClickNetwork one_click_network();

#ifdef QM_DRIVER
// Lets the one-click request reach a test's own HTTPS server: `ca_file`
// replaces the system's certificates, and loopback addresses are allowed
// beside public ones. Only the test driver hook calls this, and only builds
// with the hook have it.
void trust_one_click_server(const std::string& ca_file);
#endif

struct UnsubscribeServices {
  desktop::Opener& opener;
  desktop::Waker& waker;
  MessageBuilder build = build_message;
  OneClickNetwork network{};
};

// Answers "posted", "mailed" or "opened"; throws Error with a sentence.
asio::awaitable<std::string> unsubscribe(AppState& state, UnsubscribeServices services, std::int64_t message_id);

}  // namespace commands
