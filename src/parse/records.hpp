#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parse {

// The parsed header block of one message. Every text is valid UTF-8 without
// NUL. The store writes each member into the message column of the same name
// (`references` into `refs`).
struct Header {
  std::string from_name;     // display name of the first From mailbox, else its address
  std::string from_address;  // address of the first From mailbox, case kept
  std::string to_list;       // To for display: names (or addresses) joined by "; "
  std::string cc_list;       // Cc for display
  std::string to_addresses;  // To as a ready-made recipient line, joined by ", "
  std::string cc_addresses;  // Cc as a ready-made recipient line
  std::string subject;       // decoded Subject
  std::optional<std::int64_t> date;        // Date as Unix seconds (UTC)
  std::optional<std::string> message_id;   // bare id, no angle brackets
  std::optional<std::string> in_reply_to;  // bare ids joined by single spaces
  std::optional<std::string> references;   // bare ids in header order, joined by single spaces
  std::string auth;         // the sender check text; empty when there is none
  std::string unsubscribe;  // the unsubscribe data as JSON text; empty when there is none
  bool focused = true;          // default focused decision (no list or bulk headers)
  bool has_attachment = false;  // top-level Content-Type is multipart/mixed
  bool header_cut = false;      // the block ran over mime::header_limit and was read cut

  // The conversation key: the first id of References, else of In-Reply-To,
  // else the whole Message-ID, else none.
  std::optional<std::string> thread_key() const;
};

// One attachment part of a message (inline pictures included).
struct AttachmentMeta {
  std::string name;       // Content-Disposition filename, else Content-Type name, else "attachment"
  std::string mime_type;  // "type/subtype"; "application/octet-stream" without a Content-Type
  std::uint64_t size = 0; // decoded size in bytes (for an enclosed message, its source size)
  std::optional<std::string> content_id;  // present for pictures the HTML body shows

  bool operator==(const AttachmentMeta&) const = default;
};

// The parsed full message.
struct Body {
  std::string text;     // plain text, also indexed for search
  std::string preview;  // at most 201 characters built from `text`
  std::vector<AttachmentMeta> attachments;
  std::optional<std::string> html;  // sanitised HTML with inline pictures embedded
};

}  // namespace parse
