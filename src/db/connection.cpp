/*
 * Wraps the SQLite C API so that a connection and every statement it hands out share one Home,
 * which owns the handle and a list of idle prepared statements keyed by their SQL text. cached()
 * takes a matching idle statement out of that list or prepares a new one tagged with its text.
 * When such a Statement is destroyed or overwritten, release() resets it and puts it back, and the
 * oldest idle entries beyond cache_capacity are finalized. Because statements hold the Home
 * through a shared_ptr, the handle is closed only after the connection and every outstanding
 * statement are gone.
 */
#include "db/connection.hpp"

#include <sqlite3.h>

#include <list>
#include <utility>

namespace db {

SqlError no_rows() { return SqlError(0, "Query returned no rows"); }

// Code 0 alone is not enough, because invalid_parameter_name and invalid_path use it too, so the
// text is compared as well.
bool is_no_rows(const SqlError& error) { return error.code() == 0 && error.message() == no_rows().message(); }

SqlError invalid_parameter_name(std::string_view what) {
  return SqlError(0, "Invalid parameter name: " + std::string(what));
}

SqlError invalid_path(std::string_view what) { return SqlError(0, "Invalid path: " + std::string(what)); }

// What a connection and its statements share: the handle and the cache of
// statements not in use, most recently used first.
struct Statement::Home {
  sqlite3* db = nullptr;
  // The front holds the most recently returned statement; cached() scans the whole list, which
  // holds at most cache_capacity entries.
  std::list<std::pair<std::string, sqlite3_stmt*>> idle;

  // Runs when the last Connection or Statement holding this Home goes away, so no statement is in
  // use; the idle ones are finalized before the handle is closed.
  ~Home() {
    for (auto& entry : idle) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db);
  }

  // With no handle, the code and text come from rc. With a handle, they come from the connection's
  // last failure in its extended form.
  SqlError error(int rc) const {
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SqlError(db ? sqlite3_extended_errcode(db) : rc, text ? text : sqlite3_errstr(rc));
  }

  // Reset and cleared bindings let the next user start clean. Trimming from the back evicts the
  // least recently returned entry: with 16 idle, a 17th returned finalizes the oldest.
  void give_back(std::string key, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    idle.emplace_front(std::move(key), stmt);
    while (idle.size() > Connection::cache_capacity) {
      sqlite3_finalize(idle.back().second);
      idle.pop_back();
    }
  }
};

// --- Statement ---------------------------------------------------------------

Statement::Statement(sqlite3_stmt* stmt, std::shared_ptr<Home> home, std::string cache_key)
    : stmt_(stmt), home_(std::move(home)), cache_key_(std::move(cache_key)) {}

// The source is left with a null stmt_, so its destructor does nothing.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::move(other.home_)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement being overwritten goes back to the cache or is finalized before this one takes
    // its place.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::move(other.home_);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (!stmt_) return;
  // A non-empty key marks a cached statement. If give_back throws, for example while allocating a
  // list node, the statement is finalized instead, because this function is noexcept.
  if (!cache_key_.empty() && home_) {
    try {
      home_->give_back(std::move(cache_key_), stmt_);
    } catch (...) {
      sqlite3_finalize(stmt_);
    }
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

SqlError Statement::error(int rc) const { return home_->error(rc); }

SqlError Statement::out_of_range_parameter(int index) const {
  return SqlError(SQLITE_RANGE, "Integer out of range for parameter " + std::to_string(index));
}

// For a column index outside the row, the kind stays "no value" and a missing column name prints
// as "?".
SqlError Statement::type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  const char* kind = "no value";
  if (column >= 0 && column < sqlite3_column_count(stmt_)) {
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_INTEGER: kind = "an integer"; break;
      case SQLITE_FLOAT: kind = "a real number"; break;
      case SQLITE_TEXT: kind = "text"; break;
      case SQLITE_BLOB: kind = "a blob"; break;
      default: kind = "NULL"; break;
    }
  }
  return SqlError(SQLITE_MISMATCH, "Invalid column type: column " + std::to_string(column) + " (" +
                                       (name ? name : "?") + ") holds " + kind + ", not " + wanted);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  // Every bind throws SqlError carrying the connection's extended code, for example for a
  // parameter index out of range.
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) throw error(rc);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) throw error(rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) throw error(rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer; SQLite would bind NULL for that.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw error(rc);
  return *this;
}

Statement& Statement::bind(int index, Blob blob) {
  // Pointing at a static byte makes an empty span bind a zero-length blob rather than NULL.
  static const unsigned char empty = 0;
  const void* data = blob.bytes.data() ? blob.bytes.data() : &empty;
  if (int rc = sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT); rc != SQLITE_OK)
    throw error(rc);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error text is read before sqlite3_reset, so the reset cannot replace it; the reset leaves
  // the statement ready to run again.
  SqlError failure = error(rc);
  sqlite3_reset(stmt_);
  throw failure;
}

void Statement::expect_row() {
  // Callers can recognize this failure with is_no_rows.
  if (!step()) throw no_rows();
}

void Statement::run() {
  while (step()) {
  }
}

// The statement stays with its owner; only release() returns it to the cache.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const {
  // Types are checked strictly: a NULL, or a number stored as text, throws instead of being
  // converted.
  if (column < 0 || column >= column_count() || sqlite3_column_type(stmt_, column) != SQLITE_INTEGER)
    throw type_error(column, "an integer");
  return sqlite3_column_int64(stmt_, column);
}

std::uint32_t Statement::uint32(int column) const {
  std::int64_t value = int64(column);
  // For example, -1 and 4294967296 throw SQLITE_RANGE, while 4294967295 passes.
  if (value < 0 || value > 0xFFFFFFFFLL)
    throw SqlError(SQLITE_RANGE, "Integer " + std::to_string(value) + " out of range at column " +
                                     std::to_string(column));
  return static_cast<std::uint32_t>(value);
}

double Statement::real(int column) const {
  if (column < 0 || column >= column_count()) throw type_error(column, "a real number");
  int type = sqlite3_column_type(stmt_, column);
  // An integer is accepted and converted to a double; text is not.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) throw type_error(column, "a real number");
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
  if (column < 0 || column >= column_count() || sqlite3_column_type(stmt_, column) != SQLITE_TEXT)
    throw type_error(column, "text");
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  // The size is taken after sqlite3_column_text, so embedded NUL bytes are kept; a null pointer
  // gives an empty string.
  int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

std::vector<unsigned char> Statement::blob(int column) const {
  if (column < 0 || column >= column_count()) throw type_error(column, "a blob");
  int type = sqlite3_column_type(stmt_, column);
  // Text is accepted and returned as its raw bytes.
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) throw type_error(column, "a blob");
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  auto* bytes = static_cast<const unsigned char*>(data);
  return bytes ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>();
}

std::optional<std::int64_t> Statement::opt_int64(int column) const {
  // For a column index out of range, this falls through to int64, which throws, so a bad index is
  // not reported as nullopt.
  if (column >= 0 && column < column_count() && is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (column >= 0 && column < column_count() && is_null(column)) return std::nullopt;
  return text(column);
}

// --- Connection --------------------------------------------------------------

Connection::Connection(std::shared_ptr<Statement::Home> home) : home_(std::move(home)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Connection Connection::open(const std::string& path, int flags) {
  auto home = std::make_shared<Statement::Home>();
  int rc = sqlite3_open_v2(path.c_str(), &home->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Open can fail with or without a handle; with one, the message comes from the handle.
    SqlError failure = home->db ? home->error(rc) : SqlError(rc, sqlite3_errstr(rc));
    throw failure;  // home's destructor closes the handle
  }
  // Extended codes make SqlError::code() finer-grained; the busy time-out makes a locked database
  // wait up to 5000 ms before failing.
  sqlite3_extended_result_codes(home->db, 1);
  sqlite3_busy_timeout(home->db, 5000);
  return Connection(std::move(home));
}

void Connection::exec(const char* sql) {
  int rc = sqlite3_exec(home_->db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw home_->error(rc);
}

void Connection::exec(const std::string& sql) { exec(sql.c_str()); }

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; nothing after it is read.
  int rc = sqlite3_prepare_v2(home_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw home_->error(rc);
  }
  // SQLite yields no statement for text holding only whitespace or comments.
  if (!stmt) throw SqlError(SQLITE_MISUSE, "The statement is empty");
  return Statement(stmt, home_, std::string());
}

Statement Connection::cached(std::string_view sql) {
  for (auto it = home_->idle.begin(); it != home_->idle.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      std::string key = std::move(it->first);
      // Removing the entry keeps two live Statements from sharing one sqlite3_stmt. A second
      // cached() call with the same SQL while the first is in use prepares another copy, and both
      // return to the list under the same key.
      home_->idle.erase(it);
      return Statement(stmt, home_, std::move(key));
    }
  }
  Statement fresh = prepare(sql);
  // The key marks the new statement for give_back when it is released.
  fresh.cache_key_ = std::string(sql);
  return fresh;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(home_->db); }
// Counts only the most recent INSERT, UPDATE or DELETE, unlike total_changes.
int Connection::changes() const { return sqlite3_changes(home_->db); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(home_->db); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(home_->db) == 0; }
sqlite3* Connection::raw() const { return home_->db; }
SqlError Connection::error(int rc) const { return home_->error(rc); }

// --- Guards ------------------------------------------------------------------

Transaction::Transaction(Connection& conn, const char* begin) : conn_(conn) { conn_.exec(begin); }

Transaction::~Transaction() {
  // SQLite may already have rolled back after certain errors, in which case a ROLLBACK would fail;
  // its result is ignored because a destructor must not throw.
  if (open_ && conn_.in_transaction()) sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  // open_ is cleared only after COMMIT succeeds, so a failed commit, such as one hitting
  // SQLITE_BUSY, is still rolled back on destruction.
  open_ = false;
}

Savepoint::Savepoint(Connection& conn) : conn_(conn) {
  // Names only need to be distinct among the savepoints open at once.
  static thread_local unsigned counter = 0;
  // The counter is per thread, so names are distinct only within one thread.
  name_ = "qm_sp_" + std::to_string(++counter);
  conn_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!open_) return;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE follows to remove it;
  // errors are ignored.
  std::string undo = "ROLLBACK TO " + name_ + "; RELEASE " + name_;
  sqlite3_exec(conn_.raw(), undo.c_str(), nullptr, nullptr, nullptr);
}

void Savepoint::release() {
  conn_.exec("RELEASE " + name_);
  // As with commit, a failed release leaves the destructor to roll back.
  open_ = false;
}

}  // namespace db
