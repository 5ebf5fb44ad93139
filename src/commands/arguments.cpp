/*
 * Implements the typed readers of Arguments over one JSON object. A required reader gets the
 * member through required and checks its JSON kind. Integer readers also narrow the value into the
 * target's range through whole_number. Any mismatch throws the ArgumentError that refusal builds,
 * with a reason worded "invalid type" or "invalid value". An optional reader asks present first,
 * which treats a missing member and null alike, and then reuses the matching required reader.
 */
#include "commands/arguments.hpp"

#include <limits>

namespace commands {
namespace {

using nlohmann::json;

// How a JSON value that has the wrong form is named in a refusal.
std::string describe(const json& value) {
  // Strings are dumped as JSON, quotes included, with error_handler_t::replace. The default
  // handler would throw on invalid UTF-8 while a refusal is being built.
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// A whole number within [low, high]; otherwise the reason it is refused.
template <class T>
std::optional<T> whole_number(const json& value, std::string_view expected, std::string& reason) {
  // Parsed non-negative integers arrive as number_unsigned and negative ones as number_integer, so
  // both branches are needed; floats fall through to "invalid type". For u32, 4294967296 and -1
  // are each an invalid value, and 2.0 is an invalid type.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // For i64, 9223372036854775808 is unsigned but above the maximum, so it is refused as an
    // invalid value.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    reason = invalid_value(value, expected);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          n <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(n);
    } else {
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
    reason = invalid_value(value, expected);
    return std::nullopt;
  }
  reason = invalid_type(value, expected);
  return std::nullopt;
}

}  // namespace

// A null for "id" in command "open" reads: invalid args `id` for command `open`: invalid type:
// null, expected i64.
ArgumentError Arguments::refusal(std::string_view key, const std::string& reason) const {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                       "`: " + reason);
}

// Null counts as absent here, so the optional readers answer none for it.
const json* Arguments::present(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

// Only a missing member, or arguments that are not an object, is refused here. A present null is
// returned and then refused by the caller's type check.
const json& Arguments::required(std::string_view key) const {
  if (object_.is_object()) {
    const auto it = object_.find(key);
    if (it != object_.end()) return *it;
  }
  throw refusal(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

// Generates integer, count and index, which differ only in the target type and the type name
// written into messages.
#define QM_NUMBER(NAME, TYPE, EXPECTED)                                      \
  TYPE Arguments::NAME(std::string_view key) const {                         \
    const json& value = required(key);                                       \
    std::string reason;                                                      \
    if (auto n = whole_number<TYPE>(value, EXPECTED, reason)) return *n;     \
    throw refusal(key, reason);                                              \
  }
QM_NUMBER(integer, std::int64_t, "i64")
QM_NUMBER(count, std::uint32_t, "u32")
QM_NUMBER(index, std::uint64_t, "usize")
#undef QM_NUMBER

bool Arguments::boolean(std::string_view key) const {
  const json& value = required(key);
  if (!value.is_boolean()) throw refusal(key, invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::string Arguments::text(std::string_view key) const {
  const json& value = required(key);
  if (!value.is_string()) throw refusal(key, invalid_type(value, "a string"));
  return value.get<std::string>();
}

// The whole key is refused at the first element that is not a whole i64; no element is skipped.
std::vector<std::int64_t> Arguments::integers(std::string_view key) const {
  const json& value = required(key);
  if (!value.is_array()) throw refusal(key, invalid_type(value, "a sequence"));
  std::vector<std::int64_t> out;
  out.reserve(value.size());
  for (const json& item : value) {
    std::string reason;
    auto n = whole_number<std::int64_t>(item, "i64", reason);
    if (!n) throw refusal(key, reason);
    out.push_back(*n);
  }
  return out;
}

std::vector<std::string> Arguments::texts(std::string_view key) const {
  const json& value = required(key);
  if (!value.is_array()) throw refusal(key, invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& item : value) {
    if (!item.is_string()) throw refusal(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// present is checked first so that null gives none instead of the type refusal integer would
// raise. A present value of the wrong kind is still refused.
std::optional<std::int64_t> Arguments::optional_integer(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return integer(key);
}

std::optional<bool> Arguments::optional_boolean(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return boolean(key);
}

std::optional<std::string> Arguments::optional_text(std::string_view key) const {
  if (!present(key)) return std::nullopt;
  return text(key);
}

}  // namespace commands
