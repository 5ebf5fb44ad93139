#pragma once

// Writing outgoing messages: the one place where Quillmere writes a message
// in MIME form (sent mail, unsubscribe mail, copies of drafts).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random.hpp"
#include "smtp/address.hpp"

namespace smtp {

// One attachment or inline picture.
struct FilePart {
  std::string name;  // file name, or the content id of an inline picture
  std::string mime;  // such as "image/png"
  std::string data;  // the whole content (bytes)
  std::string file_name = {};  // an inline picture's file name; empty for none
};

// The description of one outgoing message.
struct Outgoing {
  std::string from_name;     // empty for none
  std::string from_address;  // bare; also the envelope sender
  std::string to;            // an address list (split_address_list)
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::vector<FilePart> attachments;
  std::vector<FilePart> inline_images;  // referenced as cid:name from the HTML
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  // The message's own id; a message that is not a draft gets a new one when
  // none is given (replies point back to it, and the Sent copy threads).
  std::optional<std::string> message_id;
  bool draft = false;  // lenient recipients; a copy for the Drafts folder
};

// The finished message and its SMTP envelope.
struct Built {
  std::string raw;  // CRLF line ends throughout
  std::string mail_from;
  std::vector<std::string> recipients;  // To, then Cc, then Bcc addresses
};

// What building takes from outside, replaceable in tests.
struct BuildContext {
  std::function<std::int64_t()> now;         // Unix seconds; the system clock when empty
  platform::RandomSource random = platform::os_random();  // boundaries and new Message-IDs
};

// Whether an inline picture can be named by `id` in its Content-ID and by
// "cid:" in the HTML: letters, digits and "._@+-$", not empty.
bool is_content_id(std::string_view id);

// Builds the message. Throws Error with the texts of a refused recipient
// ("\"x\" is not a valid email address.", "Add at least one recipient."), of
// the sender's address, or of an unusable inline picture.
Built build(const Outgoing& message, const BuildContext& context = {});

// The strict recipient rule: every entry of the address list must be a
// mailbox whose address an SMTP server takes; throws Error naming the first
// one that is not.
std::vector<Mailbox> parse_recipients(std::string_view text);

// A MIME type guessed from a file name's extension; never fails.
std::string mime_for(std::string_view file_name);

// The plain-text form of an HTML text, the lines of block quotes begun with
// "> " as plain-text mail quotes; never fails.
std::string plain_from_html(std::string_view html);

// A new Message-ID for mail from this address: 32 lower-case hex digits of 16
// random bytes, "@", the address's domain ("quillmere.local" when it has
// none usable).
std::string new_message_id(const std::string& address, const platform::RandomSource& random);

// A message id without its angle brackets, or none when what is left has no
// "@" or holds a character a message id cannot have (white space, controls,
// non-ASCII, or one of <>()",;:\) or would read back as another id
// ("x@example.", "a@b@example.org").
std::optional<std::string> bare_message_id(std::string_view id);

}  // namespace smtp
