/*
 * Converts account settings and unsubscribe data between records and JSON text, and dumps JSON
 * values compactly. Server settings pass through server_json and server_from, which map an absent
 * server to JSON null and back. Settings are written with keys in insertion order and read
 * leniently: missing members keep the record's defaults. JSON library exceptions become Error,
 * except in read_unsubscribe, which returns none instead.
 */
#include "db/record_json.hpp"

#include <nlohmann/json.hpp>

#include "error/error.hpp"

namespace db {

std::string compact_json(const nlohmann::json& value) {
  // dump() with the strict error handler throws on a string that is not valid UTF-8, so that
  // failure reaches the caller as Error.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

// Stand-ins until the records' JSON readers and writers exist.
namespace {

using ordered = nlohmann::ordered_json;

const char* security_name(Security s) {
  switch (s) {
    case Security::tls: return "tls";
    case Security::starttls: return "starttls";
    case Security::none: return "none";
  }
  // Only reached for a value outside the three enumerators, which is written as "tls".
  return "tls";
}

ordered server_json(const std::optional<ServerSettings>& s) {
  if (!s) return nullptr;
  return ordered{{"host", s->host}, {"port", s->port}, {"security", security_name(s->security)}, {"username", s->username}};
}

std::optional<ServerSettings> server_from(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  ServerSettings s;
  s.host = j.at("host").get<std::string>();
  s.port = j.at("port").get<std::uint16_t>();
  std::string sec = j.at("security").get<std::string>();
  // Any other text, including an unknown word, reads back as Security::tls, matching
  // security_name's fallback.
  s.security = sec == "starttls" ? Security::starttls : sec == "none" ? Security::none : Security::tls;
  s.username = j.at("username").get<std::string>();
  return s;
}

}  // namespace

std::string account_settings_json(const AccountSettings& settings) {
  ordered j{{"imap", server_json(settings.imap)}, {"smtp", server_json(settings.smtp)}, {"oauth", settings.oauth}};
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing, so writing settings
  // cannot fail on a bad string.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AccountSettings read_account_settings(std::string_view text) {
  try {
    nlohmann::json j = nlohmann::json::parse(text);
    AccountSettings settings;
    if (j.contains("imap")) settings.imap = server_from(j["imap"]);
    if (j.contains("smtp")) settings.smtp = server_from(j["smtp"]);
    // A present member of the wrong type throws and becomes Error below.
    if (j.contains("oauth")) settings.oauth = j["oauth"].get<bool>();
    return settings;
  } catch (const nlohmann::json::exception& e) {
    throw Error(e.what());
  }
}

std::optional<Unsubscribe> read_unsubscribe(std::string_view text) {
  // With exceptions off, empty or malformed text yields a discarded value, which is not an object,
  // so none is returned.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Unsubscribe u;
  // Members of an unexpected type are skipped, leaving the field at its default.
  if (j.contains("https") && j["https"].is_string()) u.https = j["https"].get<std::string>();
  if (j.contains("mailto") && j["mailto"].is_string()) u.mailto = j["mailto"].get<std::string>();
  if (j.contains("oneClick") && j["oneClick"].is_boolean()) u.one_click = j["oneClick"].get<bool>();
  return u;
}

}  // namespace db
