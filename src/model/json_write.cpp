/*
 * Turns records into compact JSON text by appending to one string through a chained writer.
 * JsonWriter keeps a single pending-comma flag: each finished value or closing bracket sets it,
 * and the next key, value or opening bracket first writes the comma it owes. A key clears the flag
 * without setting it, so the value after the colon gets no comma. The write overloads put out each
 * record as an object with its keys in a fixed order, nesting records by calling one another.
 * column_json instead dumps an already parsed value for storage.
 */
#include "model/json_write.hpp"

#include <nlohmann/json.hpp>

#include "model/text.hpp"

namespace model {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte >= 0x80) {
      const Utf8Step step = utf8_step(text);
      if (step.valid)
        out.append(text.substr(0, step.length));
      else
        out.append("\xEF\xBF\xBD");
      // The loop only advances if utf8_step gives a length of at least 1, for invalid sequences as
      // well as valid ones.
      text.remove_prefix(step.length);
      continue;
    }
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
}

// Writes the comma owed by the previous finished value, then clears the flag so the comma is
// written only once.
void JsonWriter::separate() {
  if (pending_comma_) out_.push_back(',');
  pending_comma_ = false;
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  return *this;
}

// A closing bracket never takes a comma, so the one owed by the last member is dropped here.
// Setting the flag makes the whole object count as a finished value for whatever comes next.
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  pending_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  pending_comma_ = true;
  return *this;
}

// separate clears the flag and nothing here sets it again, so the value that follows the colon
// writes no comma. For example, key("a").integer(1).key("b") writes "a":1,"b": with the comma
// coming from integer's flag.
JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  separate();
  append_json_string(out_, text);
  pending_comma_ = true;
  return *this;
}

// std::to_string gives plain decimal without quotes; for example -5 becomes -5.
JsonWriter& JsonWriter::integer(std::int64_t number) {
  separate();
  out_.append(std::to_string(number));
  pending_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::unsigned_integer(std::uint64_t number) {
  separate();
  out_.append(std::to_string(number));
  pending_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool flag) {
  separate();
  out_.append(flag ? "true" : "false");
  pending_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_.append("null");
  pending_comma_ = true;
  return *this;
}

// An empty vector writes []. Otherwise each element's own flag puts the commas between the
// elements.
JsonWriter& JsonWriter::strings(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& text : texts) string(text);
  return end_array();
}

void write(JsonWriter& json, const Account& r) {
  json.begin_object();
  json.key("id").integer(r.id);
  json.key("address").string(r.address);
  json.key("displayName").string(r.display_name);
  json.key("kind").string(r.kind);
  json.key("authServer").optional_string(r.auth_server);
  json.end_object();
}

void write(JsonWriter& json, const Folder& r) {
  json.begin_object();
  json.key("id").integer(r.id);
  json.key("accountId").integer(r.account_id);
  json.key("name").string(r.name);
  json.key("role").string(r.role);
  json.key("favorite").boolean(r.favorite);
  json.key("unread").integer(r.unread);
  json.key("parentId").optional_integer(r.parent_id);
  json.end_object();
}

namespace {

// The 19 summary members, shared by MessageSummary and the flat MessageDetail.
void write_summary_members(JsonWriter& json, const MessageSummary& r) {
  // There is no begin_object or end_object here, so the caller opens the object. MessageDetail
  // therefore adds its own members to the same flat object instead of nesting the summary.
  json.key("id").integer(r.id);
  json.key("accountId").integer(r.account_id);
  json.key("folderId").integer(r.folder_id);
  json.key("folderName").string(r.folder_name);
  json.key("accountAddress").string(r.account_address);
  json.key("fromName").string(r.from_name);
  json.key("fromAddress").string(r.from_address);
  json.key("to").string(r.to);
  json.key("subject").string(r.subject);
  json.key("preview").string(r.preview);
  json.key("date").integer(r.date);
  json.key("unread").boolean(r.unread);
  json.key("flagged").boolean(r.flagged);
  json.key("pinned").boolean(r.pinned);
  json.key("focused").boolean(r.focused);
  json.key("hasAttachment").boolean(r.has_attachment);
  json.key("categories").strings(r.categories);
  json.key("snoozedUntil").optional_integer(r.snoozed_until);
  json.key("auth").optional_string(r.auth);
}

}  // namespace

void write(JsonWriter& json, const MessageSummary& r) {
  json.begin_object();
  write_summary_members(json, r);
  json.end_object();
}

void write(JsonWriter& json, const MessageDetail& r) {
  json.begin_object();
  write_summary_members(json, r.summary);
  json.key("cc").string(r.cc);
  json.key("html").optional_string(r.html);
  json.key("plain").string(r.plain);
  // Each attachment's write starts with begin_object, which writes the comma owed by the previous
  // attachment's end_object. This gives [{...},{...}] with no extra bookkeeping.
  json.key("attachments").begin_array();
  for (const Attachment& attachment : r.attachments) write(json, attachment);
  json.end_array();
  json.key("messageIdHeader").optional_string(r.message_id_header);
  json.key("references").optional_string(r.references);
  json.key("toAddresses").string(r.to_addresses);
  json.key("ccAddresses").string(r.cc_addresses);
  json.key("unsubscribe").optional_string(r.unsubscribe);
  json.key("unsubscribeTo").optional_string(r.unsubscribe_to);
  json.key("headerCut").boolean(r.header_cut);
  json.end_object();
}

void write(JsonWriter& json, const Attachment& r) {
  json.begin_object();
  json.key("name").string(r.name);
  json.key("mimeType").string(r.mime_type);
  json.key("size").integer(r.size);
  json.end_object();
}

void write(JsonWriter& json, const Contact& r) {
  json.begin_object();
  json.key("name").string(r.name);
  json.key("address").string(r.address);
  json.end_object();
}

void write(JsonWriter& json, const OutboxItem& r) {
  json.begin_object();
  json.key("id").integer(r.id);
  json.key("accountId").integer(r.account_id);
  json.key("to").string(r.to);
  json.key("subject").string(r.subject);
  json.key("sendAt").integer(r.send_at);
  json.key("attempts").integer(r.attempts);
  json.key("lastError").optional_string(r.last_error);
  json.end_object();
}

void write(JsonWriter& json, const LocalDraft& r) {
  json.begin_object();
  json.key("id").integer(r.id);
  json.key("accountId").integer(r.account_id);
  json.key("content").string(r.content);  // a string holding JSON text, never nested
  json.key("updatedAt").integer(r.updated_at);
  json.end_object();
}

void write(JsonWriter& json, const Signature& r) {
  json.begin_object();
  json.key("id").integer(r.id);
  json.key("name").string(r.name);
  json.key("html").string(r.html);
  json.key("layout").string(r.layout);
  json.key("image").string(r.image);
  json.end_object();
}

void write(JsonWriter& json, const SignatureDefaults& r) {
  json.begin_object();
  json.key("accountId").integer(r.account_id);
  json.key("newId").optional_integer(r.new_id);
  json.key("replyId").optional_integer(r.reply_id);
  json.end_object();
}

void write(JsonWriter& json, const Progress& r) {
  json.begin_object();
  json.key("accountId").integer(r.account_id);
  json.key("phase").string(r.phase);
  json.key("done").unsigned_integer(r.done);
  json.key("total").unsigned_integer(r.total);
  json.key("message").string(r.message);
  json.end_object();
}

void write(JsonWriter& json, const AppInfo& r) {
  json.begin_object();
  json.key("version").string(r.version);
  json.key("schemaVersion").integer(r.schema_version);
  json.key("dataDir").string(r.data_dir);
  json.key("cipher").string(r.cipher);
  json.key("systemFont").string(r.system_font);
  json.key("systemFontLight").boolean(r.system_font_light);
  json.end_object();
}

void write(JsonWriter& json, const Rule& r) {
  json.begin_object();
  json.key("id").integer(r.id);
  json.key("name").string(r.name);
  json.key("enabled").boolean(r.enabled);
  json.key("fromContains").string(r.from_contains);
  json.key("subjectContains").string(r.subject_contains);
  json.key("action").string(r.action);
  json.key("target").string(r.target);
  json.end_object();
}

void write(JsonWriter& json, const AccountSettings& r) {
  json.begin_object();
  // The key is written whether or not the settings are present. Its value is either the nested
  // server object or null, so "imap" and "smtp" always appear.
  json.key("imap");
  if (r.imap)
    write(json, *r.imap);
  else
    json.null();
  json.key("smtp");
  if (r.smtp)
    write(json, *r.smtp);
  else
    json.null();
  json.key("oauth").boolean(r.oauth);
  json.end_object();
}

void write(JsonWriter& json, const ServerSettings& r) {
  json.begin_object();
  json.key("host").string(r.host);
  // The port is written through the unsigned path, so it never shows a sign.
  json.key("port").unsigned_integer(r.port);
  json.key("security");
  // Security is written as a bare string value after the key, not as an object.
  write(json, r.security);
  json.key("username").string(r.username);
  json.end_object();
}

// Maps each Security value to the lowercase name used in the JSON. The switch covers all three
// enumerators.
std::string_view security_name(Security security) {
  switch (security) {
    case Security::tls: return "tls";
    case Security::starttls: return "starttls";
    case Security::none: return "none";
  }
  return "tls";  // not reached: every value is named above
}

// Takes the enum by value, unlike the record overloads, and writes only its name.
void write(JsonWriter& json, Security security) { json.string(security_name(security)); }

void write(JsonWriter& json, const Unsubscribe& r) {
  json.begin_object();
  json.key("https").optional_string(r.https);
  json.key("mailto").optional_string(r.mailto);
  json.key("oneClick").boolean(r.one_click);
  json.end_object();
}

// An indent of -1 gives compact text with no newlines. ensure_ascii set to false keeps non-ASCII
// text unescaped. The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing,
// which matches how append_json_string treats bad bytes.
std::string column_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace model
