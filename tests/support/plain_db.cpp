/*
 * Test helpers for unencrypted SQLite files and whole-file bytes. A plain connection can be
 * migrated to a chosen schema version by replaying the scripts, then queried for one integer.
 */
#include "support/plain_db.hpp"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "schema/scripts.hpp"

namespace testing_support {

db::Connection open_plain(const std::string& path) {
  // NOMUTEX: SQLite does no locking of its own, so each connection must stay on one thread.
  return db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

void migrate_plain_to(db::Connection& conn, std::int64_t version) {
  // Version n runs scripts[n-1]. For example, version 3 runs scripts 0, 1 and 2 and stamps
  // user_version 3, while version 0 runs none.
  for (std::int64_t n = 1; n <= version; ++n) conn.exec(std::string(schema::scripts[static_cast<std::size_t>(n - 1)]));
  conn.exec("PRAGMA user_version = " + std::to_string(version));
}

std::int64_t query_int(db::Connection& conn, const std::string& sql) {
  db::Statement s = conn.prepare(sql);
  s.expect_row();
  return s.int64(0);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Reads the whole file in binary, bytes unchanged.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after writing, so a failed open or write throws.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testing_support
