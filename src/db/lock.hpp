#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "db/connection.hpp"

namespace db {

// The one database connection behind one lock. Every use of the connection
// goes through a Guard.
class Shared {
 public:
  explicit Shared(Connection conn) : conn_(std::move(conn)) {}

  // Closes the connection once the holder of the lock, if any, is done with
  // it (at exit). A lock taken afterwards fails, so nothing reaches the file
  // after it was closed.
  void close();

 private:
  friend class Guard;
  std::mutex mutex_;
  std::optional<Connection> conn_;
};

using Handle = std::shared_ptr<Shared>;

class Guard {
 public:
  explicit Guard(Shared& shared);
  Connection& conn() { return *conn_; }
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Connection* conn_;
};

// Takes the lock. A holder that failed may have left a transaction open; it
// is rolled back here, so the next holder starts in autocommit mode. Fails
// (Error "The database is closed.") only after close. The lock is not
// recursive.
Guard lock(Shared& shared);

}  // namespace db
