#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"

// The settings table (text keys, text values), the trusted receiving server
// learned per account, and moving a sender's mail to Focused or Other.
namespace db {

// The one statement that stores a setting.
inline constexpr std::string_view setting_upsert_sql =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// The value, or none when the key was never written (not "").
std::optional<std::string> get_setting(Connection& conn, std::string_view key);
// Runs the upsert above.
void set_setting(Connection& conn, std::string_view key, std::string_view value);
void delete_setting(Connection& conn, std::string_view key);

// "auth_server_" and the account id.
std::string auth_server_key(std::int64_t account_id);

// Learns which receiving server's sender checks the account can trust: Gmail
// accounts always Gmail's; others the most frequent "id=" server when it
// names at least 50 checks and at least 80 % of all. Stores, replaces or
// removes the setting; true when it changed.
bool learn_auth_server(Connection& conn, std::int64_t account_id);

// Sets `focused` on every message of the account with exactly the sender
// address of the given message; returns that address.
std::string set_sender_focus(Connection& conn, std::int64_t message_id, bool focused);

// The setting that remembers per sender whether new mail goes to Focused
// (true) or Other (false): a JSON object keyed by focus_key.
inline constexpr std::string_view focus_overrides_key = "focus_overrides";

// A sender's key in "focus_overrides": the address with every character in
// its Unicode lower-case form, so that the choice is found for the sender's
// later mail whichever case its address is written in.
std::string focus_key(std::string_view address);

}  // namespace db
