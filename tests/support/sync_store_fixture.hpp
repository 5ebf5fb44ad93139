/*
 * Gives sync tests an AppState whose database is opened in the base fixture's temporary directory,
 * plus one account that is added when the fixture is built. Helpers write through the base
 * fixture's conn: add_synced_folder stores a folder with a UIDVALIDITY, and queue adds pending
 * operations for that account. row reads one pending_ops row back so a test can check it.
 */
#pragma once

// A store behind AppState for the sync steps, with one account, and helpers
// to queue operations and read the queue back.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "db/lock.hpp"
#include "db/queue.hpp"
#include "support/store_fixture.hpp"

namespace sync_test {

class SyncStoreTest : public store_test::StoreTest {
 protected:
  // state.db gets its own connection to quillmere.db in the fixture's directory, opened with the
  // base fixture's key.
  SyncStoreTest() { state.db = std::make_shared<db::Shared>(store::open(dir.file("quillmere.db"), store_test::kKey)); }

  AppState state;
  // Members are initialised before the constructor body runs, so this account is inserted before
  // state.db is assigned.
  std::int64_t account = add_account("me@example.org");

  std::int64_t add_synced_folder(const std::string& path, std::uint32_t uid_validity, const std::string& role = "custom") {
    std::int64_t id = add_folder(account, path, role);
    conn.prepare("UPDATE folders SET uid_validity = ?2 WHERE id = ?1").bind_all(id, uid_validity).run();
    return id;
  }

  std::int64_t queue(const std::string& kind, const nlohmann::json& payload, std::int64_t not_before = 0) {
    return db::enqueue_op(conn, account, kind, payload, not_before);
  }

  struct Row {
    // The default Row is returned when no row matches, so attempts stays -1 in that case.
    std::int64_t attempts = -1;  // -1: the row is gone
    std::string last_error;
    nlohmann::json payload;
  };
  Row row(std::int64_t op) {
    // coalesce turns a NULL last_error into an empty string, so text(1) always has a value to
    // read.
    db::Statement s = conn.prepare("SELECT attempts, coalesce(last_error, ''), payload FROM pending_ops WHERE id = ?1");
    s.bind(1, op);
    if (!s.step()) return {};
    // With allow_exceptions false, an unparsable payload gives a discarded json value instead of
    // throwing.
    return {s.int64(0), s.text(1), nlohmann::json::parse(s.text(2), nullptr, false)};
  }
};

}  // namespace sync_test
