#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "schema/scripts.hpp"

// The encrypted database file: opening it with its key, converting a plain
// file in place, and bringing its schema up to date.
namespace store {

inline constexpr std::int64_t schema_current = static_cast<std::int64_t>(schema::script_count);

// Opens (creating when missing) the database at `path` with the 64-hex-digit
// key, converting a plain database found there first, and migrates it.
// Throws db::SqlError with the engine's or this layer's text.
db::Connection open(const std::string& path, const std::string& key);

// Whether the file starts with the 16-byte signature of a plain SQLite
// database. False on every failure to open or read it.
bool is_plain(const std::string& path) noexcept;

// The raw-key literal "x'<64 hex digits>'" with its double quotes; throws
// "Invalid parameter name: the database key must be 64 hex digits".
std::string key_literal(std::string_view key);

std::int64_t schema_version(db::Connection& conn);

// Foreign keys on, then every migration the file does not have yet, one
// transaction each.
void configure(db::Connection& conn);

// Rewrites the plain database at `path` as an encrypted one at the same path.
void encrypt_plain_file(const std::string& path, const std::string& key);

}  // namespace store
