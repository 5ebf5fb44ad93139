#pragma once

#include <cstdint>
#include <string>

#include "db/connection.hpp"

namespace testing_support {

// A key for test databases (64 hex digits).
inline const std::string test_key = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";

// An unencrypted connection: the engine without a key reads and writes plain
// SQLite files.
db::Connection open_plain(const std::string& path);

// Runs the migration scripts 1..version on `conn` and stamps the version, the
// way an older program left its database.
void migrate_plain_to(db::Connection& conn, std::int64_t version);

// The integer in the first column of the statement's one row.
std::int64_t query_int(db::Connection& conn, const std::string& sql);

// The file's bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace testing_support
