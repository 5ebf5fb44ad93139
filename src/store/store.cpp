#include "store/store.hpp"

#include <openssl/crypto.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "db/counters.hpp"
#include "db/search_terms.hpp"
#include "schema/scripts.hpp"

namespace store {
namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Key material is wiped from memory once it has been handed to the engine.
struct Wiped {
  std::string text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

void quiet_cipher_log(db::Connection& conn) {
  // SQLCipher logs failed page decryptions to standard error at its default
  // level; a wrong key is reported through the result instead.
  conn.exec("PRAGMA cipher_log_level = NONE");
}

void apply_key(db::Connection& conn, const std::string& literal) {
  Wiped sql{"PRAGMA key = " + literal + ";"};
  conn.exec(sql.text);
}

// Sorting and temporary indexes stay in memory: on disk they would hold
// clear text outside the encrypted file.
void keep_temporaries_in_memory(db::Connection& conn) { conn.exec("PRAGMA temp_store = MEMORY"); }

void require_encryption(db::Connection& conn) {
  // If another SQLite library won the symbol lookup, PRAGMA key is ignored
  // without a word and the file would be written in the clear.
  db::Statement version = conn.prepare("PRAGMA cipher_version");
  if (!version.step() || version.is_null(0))
    throw db::SqlError(SQLITE_MISUSE, "The database engine in use cannot encrypt; the database was not opened.");
}

// The database and its -wal and -shm files are the user's alone. SQLite
// makes a new file 0644 (less the file-creation mask) and gives -wal and
// -shm the database file's mode, so the file is made 0600 before SQLite
// opens it, and files an earlier version left readable by others are
// narrowed. Anything that cannot be opened here is left for SQLite to report.
void keep_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string companion = path + suffix;
    if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(companion.c_str(), 0600);
  }
}

}  // namespace

std::string key_literal(std::string_view key) {
  bool ok = key.size() == 64;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) ok = false;
  }
  if (!ok) throw db::invalid_parameter_name("the database key must be 64 hex digits");
  std::string literal;
  literal.reserve(68);
  literal.append("\"x'").append(key).append("'\"");
  return literal;
}

bool is_plain(const std::string& path) noexcept {
  static const char signature[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                     'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    char head[16];
    if (!file.read(head, sizeof head)) return false;
    return std::memcmp(head, signature, sizeof head) == 0;
  } catch (...) {
    return false;
  }
}

std::int64_t schema_version(db::Connection& conn) {
  db::Statement stmt = conn.prepare("PRAGMA user_version");
  stmt.expect_row();
  return stmt.int64(0);
}

void configure(db::Connection& conn) {
  conn.exec("PRAGMA foreign_keys = ON");
  const std::int64_t version = schema_version(conn);
  // A later program's database, or a negative version, is left as it is.
  if (static_cast<std::uint64_t>(version) > static_cast<std::uint64_t>(schema_current)) return;
  for (std::int64_t n = version + 1; n <= schema_current; ++n) {
    db::Transaction transaction(conn, "BEGIN DEFERRED");
    conn.exec(std::string(schema::scripts[static_cast<std::size_t>(n - 1)]));
    conn.exec("PRAGMA user_version = " + std::to_string(n));
    transaction.commit();
  }
  // The kept counts are no part of any schema version: derived from the
  // mail tables, they are added to any file at this version that lacks them,
  // whoever wrote it.
  db::keep_counts(conn);
  db::keep_search_terms(conn);
}

void encrypt_plain_file(const std::string& path, const std::string& key) {
  const std::string temporary = path + ".encrypting";
  ::unlink(temporary.c_str());  // left by an interrupted conversion, normally absent

  {
    // ATTACH opens the new file with this connection's flags, so CREATE is needed.
    db::Connection plain = db::Connection::open(path, open_flags);
    keep_temporaries_in_memory(plain);
    const std::int64_t version = schema_version(plain);
    db::Statement checkpoint = plain.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    checkpoint.run();
    checkpoint = db::Statement();

    Wiped attach{"ATTACH DATABASE ?1 AS encrypted KEY " + key_literal(key)};
    db::Statement attach_stmt = plain.prepare(attach.text);
    attach_stmt.bind(1, std::string_view(temporary));  // the path's bytes, unchanged
    attach_stmt.run();
    attach_stmt = db::Statement();

    db::Statement export_stmt = plain.prepare("SELECT sqlcipher_export('encrypted')");
    export_stmt.run();
    export_stmt = db::Statement();

    // sqlcipher_export copies schema and rows but not user_version.
    plain.exec("PRAGMA encrypted.user_version = " + std::to_string(version) + "; DETACH DATABASE encrypted;");
  }

  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    throw db::invalid_path(path + ": " + std::strerror(errno));
}

db::Connection open(const std::string& path, const std::string& key) {
  // The key's form is checked before anything touches the path, so a
  // malformed key never leaves an empty file behind.
  Wiped literal{key_literal(key)};

  if (is_plain(path)) encrypt_plain_file(path, key);
  keep_private(path);

  db::Connection conn = db::Connection::open(path, open_flags);
  quiet_cipher_log(conn);
  apply_key(conn, literal.text);
  keep_temporaries_in_memory(conn);
  {
    // The key check: a wrong key or a file that is no database fails here
    // with "file is not a database".
    db::Statement check = conn.prepare("SELECT count(*) FROM sqlite_master");
    check.expect_row();
  }
  require_encryption(conn);
  conn.exec("PRAGMA journal_mode = WAL");
  configure(conn);
  return conn;
}

}  // namespace store
