#pragma once

#include <string>

#include "db/lock.hpp"
#include "db/queue.hpp"
#include "support/store_fixture.hpp"

namespace actions_test {

// A store with one account, its usual folders, and a second connection to
// the same file behind the lock, the way the actions reach it.
class ActionsTest : public store_test::StoreTest {
 protected:
  db::Shared shared{store::open(dir.file("quillmere.db"), store_test::kKey)};
  std::int64_t account = add_account("me@example.org");
  std::int64_t inbox = add_folder(account, "INBOX", "inbox");
  std::int64_t archive = add_folder(account, "Archive", "archive");
  std::int64_t trash = add_folder(account, "Trash", "trash");
  std::int64_t junk = add_folder(account, "Junk", "junk");

  struct Where {
    std::int64_t folder = 0;
    std::optional<std::int64_t> uid;
    bool operator==(const Where&) const = default;
  };
  Where where(std::int64_t message) {
    db::Statement s = conn.prepare("SELECT folder_id, uid FROM message_folders WHERE message_id = ?1");
    s.bind(1, message);
    if (!s.step()) return {};
    return {s.int64(0), s.opt_int64(1)};
  }

  struct QueuedOp {
    std::string kind;
    std::string payload;
    std::int64_t not_before = 0;
    std::int64_t account = 0;
  };
  QueuedOp op(std::int64_t id) {
    db::Statement s = conn.prepare("SELECT kind, payload, not_before, account_id FROM pending_ops WHERE id = ?1");
    s.bind(1, id);
    s.expect_row();
    return {s.text(0), s.text(1), s.int64(2), s.int64(3)};
  }

  // Makes every later write of `statement` to `table` fail on the actions'
  // connection, as a full disk or a broken file would.
  void fail_writes(const std::string& statement, const std::string& table) {
    db::lock(shared)->exec("CREATE TEMP TRIGGER fail_" + table + " BEFORE " + statement + " ON main." + table +
                           " BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
  }
};

}  // namespace actions_test
