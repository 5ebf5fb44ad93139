#include "db/lock.hpp"

#include <sqlite3.h>

namespace db {

Guard::Guard(Shared& shared) : lock_(shared.mutex_) {
  if (!shared.conn_) throw SqlError(0, "The database is closed.");
  conn_ = &*shared.conn_;
  // Operations never leave a transaction open on success (their guards
  // commit or roll back), so one still open here was left by a failure.
  if (conn_->in_transaction()) sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Guard lock(Shared& shared) { return Guard(shared); }

void Shared::close() {
  std::lock_guard lock(mutex_);
  // The last connection to close checkpoints the WAL into the file and
  // removes it.
  conn_.reset();
}

}  // namespace db
