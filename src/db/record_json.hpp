#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/records.hpp"

// The JSON columns the store reads and writes through the records' own
// readers and writers.
namespace db {

// Compact JSON with object members in ascending key order, as every JSON
// column the core builds is written. Fails (Error) on text that is not UTF-8.
std::string compact_json(const nlohmann::json& value);

std::string account_settings_json(const AccountSettings& settings);
// Fails with the reader's text.
AccountSettings read_account_settings(std::string_view text);
// None when the text is empty or not unsubscribe data.
std::optional<Unsubscribe> read_unsubscribe(std::string_view text);

}  // namespace db
