#pragma once

// The records that cross the command boundary and the records kept as JSON
// text inside database rows. Plain values only: writing them is json_write.hpp,
// reading them is json_read.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parse {
struct Header;
}

// ---------------------------------------------------------------------------
// Account settings (the column accounts.settings)

// Connection security of one server.
enum class Security {
  tls,       // TLS from the first byte
  starttls,  // plain connection upgraded with STARTTLS
  none,      // no encryption: accepted only for a server on this computer
};

// One server of an account.
struct ServerSettings {
  std::string host;  // as the user entered it
  std::uint16_t port = 0;
  Security security = Security::tls;
  std::string username;

  // Whether `host` names this computer: "localhost", 127.0.0.0/8 or ::1
  // (brackets and surrounding white space ignored; no name is looked up).
  bool is_on_this_computer() const;

  bool operator==(const ServerSettings&) const = default;
};

// An account's servers and sign-in kind.
struct AccountSettings {
  std::optional<ServerSettings> imap;  // receiving server
  std::optional<ServerSettings> smtp;  // sending server
  bool oauth = false;                  // signs in with Google OAuth (XOAUTH2)

  // A Gmail account: OAuth, or Google's IMAP host.
  bool is_gmail() const;

  bool operator==(const AccountSettings&) const = default;
};

// Google's IMAP host names, and the identifier of Gmail's receiving servers
// that is trusted for the sender checks of a Gmail account.
inline constexpr std::string_view kGmailImapHost = "imap.gmail.com";
inline constexpr std::string_view kGoogleMailImapHost = "imap.googlemail.com";
inline constexpr std::string_view kGmailAuthServer = "mx.google.com";

// ---------------------------------------------------------------------------
// Unsubscribe data (the column messages.unsubscribe)

struct Unsubscribe {
  std::optional<std::string> https;   // the https address of List-Unsubscribe
  std::optional<std::string> mailto;  // the mailto address of List-Unsubscribe
  bool one_click = false;             // List-Unsubscribe-Post asks for one-click

  // What the user is shown before unsubscribing: for kind "mail" the mail
  // address, for any other kind the host (and port) of the https link,
  // never its user-info part. None when the member is missing or too short.
  std::optional<std::string> destination(std::string_view kind) const;

  bool operator==(const Unsubscribe&) const = default;
};

// ---------------------------------------------------------------------------
// Records sent to the page

struct Account {
  std::int64_t id = 0;
  std::string address;
  std::string display_name;
  std::string kind;                        // "imap" or "gmail"
  std::optional<std::string> auth_server;  // trusted receiving server, once learned

  bool operator==(const Account&) const = default;
};

struct Folder {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string name;
  std::string role;  // inbox, sent, drafts, trash, junk, archive, custom
  bool favorite = false;
  std::int64_t unread = 0;
  // The folder it is shown under: the nearest of its account's folders that
  // its server path lies inside; none at the top.
  std::optional<std::int64_t> parent_id;

  bool operator==(const Folder&) const = default;
};

// One row of a message list.
struct MessageSummary {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string folder_name;
  std::string account_address;
  std::string from_name;
  std::string from_address;
  std::string to;  // display text
  std::string subject;
  std::string preview;
  std::int64_t date = 0;
  bool unread = false;
  bool flagged = false;
  bool pinned = false;
  bool focused = false;
  bool has_attachment = false;
  std::vector<std::string> categories;
  std::optional<std::int64_t> snoozed_until;
  std::optional<std::string> auth;  // sender check text, once read

  bool operator==(const MessageSummary&) const = default;
};

struct Attachment {
  std::string name;
  std::string mime_type;
  std::int64_t size = 0;

  bool operator==(const Attachment&) const = default;
};

// The reply of get_message: the summary's members first, then these (one flat
// JSON object).
struct MessageDetail {
  MessageSummary summary;
  std::string cc;  // display text
  std::optional<std::string> html;  // sanitised
  std::string plain;
  std::vector<Attachment> attachments;  // those without a content id
  std::optional<std::string> message_id_header;
  std::optional<std::string> references;
  std::string to_addresses;
  std::string cc_addresses;
  std::optional<std::string> unsubscribe;     // "one-click", "mail" or "link"
  std::optional<std::string> unsubscribe_to;  // Unsubscribe::destination
  bool header_cut = false;  // its header block was read cut, so some fields are missing

  bool operator==(const MessageDetail&) const = default;
};

struct Contact {
  std::string name;
  std::string address;

  bool operator==(const Contact&) const = default;
};

struct OutboxItem {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string to;  // display text
  std::string subject;
  std::int64_t send_at = 0;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;

  bool operator==(const OutboxItem&) const = default;
};

struct LocalDraft {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string content;  // the stored JSON text, passed on as a string
  std::int64_t updated_at = 0;

  bool operator==(const LocalDraft&) const = default;
};

// Written to the page and read back from the signature editor.
struct Signature {
  std::int64_t id = 0;  // 0: not stored yet
  std::string name;
  std::string html;
  std::string layout;  // "text", "left" or "above"
  std::string image;   // data URL or empty

  bool operator==(const Signature&) const = default;
};

struct SignatureDefaults {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> new_id;
  std::optional<std::int64_t> reply_id;

  bool operator==(const SignatureDefaults&) const = default;
};

// Payload of the event "sync-progress".
struct Progress {
  std::int64_t account_id = 0;
  std::string phase;  // folders, headers, bodies, idle, error
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string message;

  bool operator==(const Progress&) const = default;
};

// The answer of "app_info": the running program and the desktop's font.
struct AppInfo {
  std::string version;
  std::int64_t schema_version = 0;
  std::string data_dir;          // "" when it cannot be resolved
  std::string cipher;            // SQLCipher's version; "" without it
  std::string system_font;       // the desktop's interface font family
  bool system_font_light = false;  // its style words named a light weight

  bool operator==(const AppInfo&) const = default;
};

// A mail rule, written to the page and read back from the rule editor.
struct Rule {
  std::int64_t id = 0;  // 0: not stored yet
  std::string name;
  bool enabled = true;
  std::string from_contains;     // blank: any sender
  std::string subject_contains;  // blank: any subject
  std::string action;            // move, category, flag, read, delete
  std::string target;            // folder name or role (move), category text

  // Whether the rule matches a new message (defined with the rules).
  bool matches(const parse::Header& header) const;

  bool operator==(const Rule&) const = default;
};

// ---------------------------------------------------------------------------
// Records read from the page

// The add-account form.
struct NewAccount {
  std::string address;
  std::string display_name;
  std::string password;  // a secret: never logged or stored in the database
  std::optional<ServerSettings> imap;
  std::optional<ServerSettings> smtp;

  bool operator==(const NewAccount&) const = default;
};

// Attachments of a stored message to send along.
struct ForwardedFiles {
  std::int64_t message_id = 0;
  std::vector<std::uint64_t> indexes;  // positions among its attachments

  bool operator==(const ForwardedFiles&) const = default;
};

// A picture that the HTML refers to by content id.
struct InlineImage {
  std::string cid;
  std::string data_url;
  std::optional<std::string> name = std::nullopt;  // the picture's file name, when it has one

  bool operator==(const InlineImage&) const = default;
};

// The mail's name of an attached file whose name on disk is another: too
// long for the file system, or holding a "/" (a file taken from a message).
struct AttachmentName {
  std::string path;
  std::string name;

  bool operator==(const AttachmentName&) const = default;
};

// What the composer sends.
struct OutgoingDraft {
  std::int64_t account_id = 0;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::vector<std::string> attachments;  // paths of picked files
  std::optional<ForwardedFiles> forwarded;
  std::vector<InlineImage> inline_images;
  std::int64_t send_at = 0;
  // The stored draft being sent, whose Message-ID the message keeps.
  std::optional<std::int64_t> draft_id;
  // The names the attachments are sent with where the file's is not it.
  std::vector<AttachmentName> attachment_names;

  bool operator==(const OutgoingDraft&) const = default;
};

// The filters beside a search query.
struct SearchFilters {
  std::optional<std::int64_t> account_id;
  bool has_attachment = false;
  std::string date;  // past-year, older-1y, older-2y, custom; anything else: none
  std::optional<std::int64_t> after;
  std::optional<std::int64_t> before;

  bool operator==(const SearchFilters&) const = default;
};

// The composer's saved state (the column drafts.content), as far as the core
// reads it.
struct DraftContent {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::string quote;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::vector<std::string> attachments;
  std::vector<AttachmentName> attachment_names = {};
  std::vector<InlineImage> inline_images = {};

  bool operator==(const DraftContent&) const = default;
};
