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

// The undo delay, the setting "undo_seconds": how long the page offers to
// take back a sent message or a move. The page reads the stored text by the
// same rule as `read_undo_seconds`, so both agree on when the Undo is gone.
inline constexpr std::string_view undo_seconds_key = "undo_seconds";
inline constexpr std::int64_t undo_seconds_default = 10;  // also for an unreadable value
inline constexpr std::int64_t undo_seconds_max = 86400;   // a day

// The seconds the text names: decimal digits only, from 0 to
// undo_seconds_max; none for any other text ("", " 30", "1e3", "0x1e", "-3").
std::optional<std::int64_t> read_undo_seconds(std::string_view text);
// The delay in force: the stored value, or undo_seconds_default when it is
// unset or unreadable.
std::int64_t undo_seconds(Connection& conn);

// Refuses (throws Error with a sentence for the page) a value the program
// could not read back for its key; keys it does not read are stored as given.
void check_setting(std::string_view key, std::string_view value);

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
