#pragma once

// JSON writers of the records sent to the page and of the records kept as
// JSON text in database columns. Every member is written, in the record's
// fixed order, absent values as null, with no white space between tokens.
// Writing never fails: text that is not valid UTF-8 is written with U+FFFD in
// place of each bad sequence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/records.hpp"

namespace model {

// Appends compact JSON to a string. Members and elements are written in the
// order of the calls; separators are added automatically.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& integer(std::int64_t number);
  JsonWriter& unsigned_integer(std::uint64_t number);
  JsonWriter& boolean(bool flag);
  JsonWriter& null();

  JsonWriter& optional_string(const std::optional<std::string>& text) { return text ? string(*text) : null(); }
  JsonWriter& optional_integer(const std::optional<std::int64_t>& number) { return number ? integer(*number) : null(); }
  JsonWriter& strings(const std::vector<std::string>& texts);

 private:
  void separate();

  std::string& out_;
  bool pending_comma_ = false;
};

// Appends `text` as a JSON string literal (quoted and escaped).
void append_json_string(std::string& out, std::string_view text);

void write(JsonWriter& json, const Account& record);
void write(JsonWriter& json, const Folder& record);
void write(JsonWriter& json, const MessageSummary& record);
void write(JsonWriter& json, const MessageDetail& record);
void write(JsonWriter& json, const Attachment& record);
void write(JsonWriter& json, const Contact& record);
void write(JsonWriter& json, const OutboxItem& record);
void write(JsonWriter& json, const LocalDraft& record);
void write(JsonWriter& json, const Signature& record);
void write(JsonWriter& json, const SignatureDefaults& record);
void write(JsonWriter& json, const Progress& record);
void write(JsonWriter& json, const AppInfo& record);
void write(JsonWriter& json, const Rule& record);
void write(JsonWriter& json, const AccountSettings& record);
void write(JsonWriter& json, const ServerSettings& record);
void write(JsonWriter& json, Security security);
void write(JsonWriter& json, const Unsubscribe& record);

// The name of a security value: "tls", "starttls" or "none".
std::string_view security_name(Security security);

// One record as JSON text.
template <class Record>
std::string to_json(const Record& record) {
  std::string out;
  JsonWriter json(out);
  write(json, record);
  return out;
}

// A list reply: the records in the given order.
template <class Record>
std::string to_json(const std::vector<Record>& records) {
  std::string out;
  JsonWriter json(out);
  json.begin_array();
  for (const Record& record : records) write(json, record);
  json.end_array();
  return out;
}

// JSON text for a column whose members need no fixed order (queued-operation
// payloads, rule conditions and actions, outbox recipients): compact, each
// object's members sorted by key, invalid UTF-8 replaced instead of throwing.
std::string column_json(const nlohmann::json& value);

}  // namespace model
