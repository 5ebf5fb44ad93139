#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A failure of the database layer. The text is the engine's message, or one of
// this layer's own fixed texts below; it never holds the text of a statement
// (some statements carry the database key).
class SqlError : public Error {
 public:
  SqlError(int code, std::string message) : Error(std::move(message)), code_(code) {}
  // The engine's extended result code; 0 for this layer's own failures.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

SqlError no_rows();                                     // "Query returned no rows"
// Whether the failure is `no_rows`: the row a statement looked up is gone.
bool is_no_rows(const SqlError& error);
SqlError invalid_parameter_name(std::string_view what);  // "Invalid parameter name: ..."
SqlError invalid_path(std::string_view what);            // "Invalid path: ..."

struct Blob {
  std::span<const unsigned char> bytes;
};

class Connection;

// A prepared statement. Taken from the connection's cache or prepared on its
// own; a cached one goes back to the cache, reset, when it is destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);  // bytes as they are
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, Blob blob);
  Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Statement& bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) throw out_of_range_parameter(index);
    }
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Steps once: true while a row is available.
  bool step();
  // Steps once and fails with "Query returned no rows" when there is no row.
  void expect_row();
  // Runs a statement to its end, ignoring any rows.
  void run();
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  // Typed reads of the current row; columns are numbered from 0. A NULL or a
  // value of another type is an error, never a crash or a silent default.
  std::int64_t int64(int column) const;
  std::uint32_t uint32(int column) const;
  bool boolean(int column) const { return int64(column) != 0; }
  double real(int column) const;
  std::string text(int column) const;
  std::vector<unsigned char> blob(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  std::optional<std::string> opt_text(int column) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  struct Home;
  Statement(sqlite3_stmt* stmt, std::shared_ptr<Home> home, std::string cache_key);
  void release() noexcept;
  SqlError error(int rc) const;
  SqlError out_of_range_parameter(int index) const;
  SqlError type_error(int column, const char* wanted) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<Home> home_;
  std::string cache_key_;  // empty when not cached
};

// One SQLite connection with a small cache of prepared statements.
class Connection {
 public:
  static constexpr std::size_t cache_capacity = 16;

  // Opens with the given sqlite3_open_v2 flags; extended result codes on,
  // busy time-out 5000 ms.
  static Connection open(const std::string& path, int flags);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs a batch of statements, ignoring rows. The error text is the
  // engine's; the statement text never reaches it.
  void exec(const std::string& sql);
  void exec(const char* sql);
  Statement prepare(std::string_view sql);
  // A statement from the cache (prepared at first use).
  Statement cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  // Rows changed by every statement since the connection was opened.
  std::int64_t total_changes() const;
  bool in_transaction() const;
  sqlite3* raw() const;
  SqlError error(int rc) const;

 private:
  explicit Connection(std::shared_ptr<Statement::Home> home);
  std::shared_ptr<Statement::Home> home_;
};

// BEGIN ... COMMIT; rolls back when left without commit (also by an exception).
class Transaction {
 public:
  explicit Transaction(Connection& conn, const char* begin = "BEGIN DEFERRED");
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
};

// SAVEPOINT ... RELEASE; nests inside a caller's transaction or savepoint and
// rolls back to its start when left without release.
class Savepoint {
 public:
  explicit Savepoint(Connection& conn);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();
  void release();

 private:
  Connection& conn_;
  std::string name_;
  bool open_ = true;
};

}  // namespace db
