#pragma once

#include <memory>
#include <mutex>

#include "db/connection.hpp"

namespace db {

// The one database connection behind one lock. Every use of the connection
// goes through a Guard.
class Shared {
 public:
  explicit Shared(Connection conn) : conn_(std::move(conn)) {}

 private:
  friend class Guard;
  std::mutex mutex_;
  Connection conn_;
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
// is rolled back here, so the next holder starts in autocommit mode. Never
// fails. The lock is not recursive.
Guard lock(Shared& shared);

}  // namespace db
