#pragma once

// The mailbox of an ordinary working day, generated the same way on every
// run: a few hundred plain messages from colleagues and shops, HTML
// newsletters whose images and links point at a test web server, messages
// with attachments, a conversation of replies, a sender who fails the
// receiving server's sender check while calling himself a well-known brand,
// and list mail offering one-click unsubscribe (RFC 8058).

#include <cstddef>
#include <string>
#include <vector>

#include "support/dovecot.hpp"

namespace testing_support {

// The head of one message of the day. Its Authentication-Results come from
// the receiving server the program trusts and pass, aligned with the From
// domain, unless `dmarc` says otherwise.
struct MailHead {
  std::string from_name;
  std::string from;
  std::string to;
  std::string subject;
  std::string id;  // without brackets
  long long time = 0;
  std::string extra{};  // further header lines, each ending in "\n"
  std::string dmarc{"pass"};
};

// A message whose one part is the HTML `html`.
std::string html_message(const MailHead& head, const std::string& html);

struct DayMail {
  // The receiving server named by every message's Authentication-Results
  // (RFC 8601): most messages pass, so the program learns to trust it.
  static constexpr const char* auth_server = "mx.quillmere-test.example";
  // The folder the user files messages into (made empty on the server).
  static constexpr const char* project_folder = "Projects";

  // The HTML newsletter with remote images and tracking links.
  std::string newsletter_subject;
  std::string newsletter_id;                 // Message-ID without brackets
  std::vector<std::string> newsletter_images;  // paths on the web server
  std::string newsletter_link;               // path of the tracking link the test follows
  std::string newsletter_link_query;         // its query once the tracking parameter is removed
  std::string newsletter_link_text;          // the link's text in the mail

  // A plain message the user replies to.
  std::string reply_subject;
  std::string reply_id;
  std::string reply_from;  // address

  // A conversation of four messages, oldest first.
  std::string conversation_subject;
  std::vector<std::string> conversation_ids;

  // A message with a PDF and a picture attached.
  std::string attachment_subject;
  std::vector<std::string> attachment_names;

  // The sender that fails its check and calls itself a brand.
  std::string lookalike_subject;
  std::string lookalike_from;  // address
  std::string lookalike_name;  // display name
  std::string lookalike_brand;

  // List mail with List-Unsubscribe and List-Unsubscribe-Post.
  std::string list_subject;
  std::string list_id;
  std::string list_from;
  std::string unsubscribe_path;  // path on the web server the POST goes to

  // Messages the actions step works on (move, delete, flag, read, block).
  std::string move_subject;
  std::string delete_subject;
  std::string flag_subject;
  std::string read_subject;
  std::string block_subject;
  std::string block_from;

  // Every image and link path of every newsletter on the web server.
  std::vector<std::string> all_image_paths;
  std::vector<std::string> all_link_paths;

  // A one-pixel PNG, attached to a message and answered for every image.
  static constexpr const char* pixel_png_base64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

  // A word found only in a handful of messages, and how many.
  std::string search_word;
  std::size_t search_hits = 0;

  std::vector<StoredMessage> messages;
  std::size_t inbox_count() const;
  std::size_t unread_inbox_count() const;
};

// The day's mail for `user`; `web` is the test web server's base address
// ("https://127.0.0.1:<port>"), which every remote image, tracking link and
// unsubscribe address points at.
DayMail make_day_mail(const std::string& user, const std::string& web);

}  // namespace testing_support
