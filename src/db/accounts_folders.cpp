/*
 * Reads and writes the accounts and folders tables through cached statements on the caller's
 * connection. Accounts keep a `position` order: new accounts extend it and reorder_accounts
 * rewrites it. Deletions and reorders that take several statements run inside a Savepoint that is
 * released only after the last step, so a throw part way leaves nothing changed. The folder list
 * joins the per-folder unread counts kept in step elsewhere and leaves `parent_id` empty for
 * callers to fill.
 */
#include "db/accounts_folders.hpp"

#include <algorithm>

#include "db/counters.hpp"
#include "db/settings.hpp"
#include "model/json_read.hpp"
#include "model/json_write.hpp"

namespace db {

// --- Accounts ----------------------------------------------------------------

std::vector<Account> list_accounts(Connection& conn) {
  // The trusted receiving server is read from the "auth_server_<id>" settings row in the same
  // statement; no row gives none.
  Statement select = conn.cached(
      "SELECT a.id, a.address, a.display_name, a.kind, (SELECT value FROM settings WHERE key = 'auth_server_' || a.id)"
      " FROM accounts a ORDER BY a.position, a.id");
  std::vector<Account> accounts;
  while (select.step()) {
    accounts.push_back(Account{.id = select.int64(0),
                               .address = select.text(1),
                               .display_name = select.text(2),
                               .kind = select.text(3),
                               .auth_server = select.opt_text(4)});
  }
  return accounts;
}

std::int64_t insert_account(Connection& conn, std::string_view address, std::string_view display_name,
                            std::string_view kind, const AccountSettings& settings) {
  std::string text = model::to_json(settings);
  // The new position is one past the largest, 1 for the first account. Positions left by deleted
  // accounts are not reused.
  conn.cached(
          "INSERT INTO accounts (address, display_name, kind, settings, position)"
          " VALUES (?1, ?2, ?3, ?4, (SELECT coalesce(max(position), 0) + 1 FROM accounts))")
      .bind_all(address, display_name, kind, text)
      .run();
  return conn.last_insert_rowid();
}

Identity account_identity(Connection& conn, std::int64_t account_id) {
  Statement select = conn.cached("SELECT address, display_name, kind FROM accounts WHERE id = ?1");
  // expect_row fails when no account has that id.
  select.bind(1, account_id).expect_row();
  return Identity{select.text(0), select.text(1), select.text(2)};
}

std::pair<std::string, AccountSettings> account_settings(Connection& conn, std::int64_t account_id) {
  Statement select = conn.cached("SELECT address, settings FROM accounts WHERE id = ?1");
  select.bind(1, account_id).expect_row();
  std::string address = select.text(0);
  std::string text = select.text(1);
  // Both columns were first copied into strings, so resetting the statement leaves them valid for
  // the JSON read.
  select.reset();
  return {std::move(address), model::read_column<AccountSettings>(text)};
}

bool account_exists(Connection& conn, std::int64_t account_id) {
  Statement select = conn.cached("SELECT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)");
  select.bind(1, account_id).expect_row();
  return select.boolean(0);
}

int delete_account_messages(Connection& conn, std::int64_t account_id, int limit) {
  // The inner SELECT picks at most `limit` ids. changes() then reports how many this DELETE
  // removed, and 0 once the account has no messages left.
  conn.cached("DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE account_id = ?1 LIMIT ?2)")
      .bind_all(account_id, std::int64_t{limit})
      .run();
  return conn.changes();
}

void delete_account(Connection& conn, std::int64_t account_id) {
  Savepoint savepoint(conn);
  // The remaining messages go first, inside the savepoint, so a failure leaves the account and its
  // mail as they were.
  conn.cached("DELETE FROM messages WHERE account_id = ?1").bind(1, account_id).run();
  // A later account may be given the same id; it must not inherit the
  // receiving server this one's sender checks were trusted on.
  delete_setting(conn, auth_server_key(account_id));
  conn.cached("DELETE FROM accounts WHERE id = ?1").bind(1, account_id).run();
  savepoint.release();
}

// Every position is first raised by n = ids.size(), then the listed ids get 1..n. For example,
// A,B,C at 1,2,3 with ids [C] become A 2, B 3, C 4, and then C 1. A repeated id keeps its last
// position, and an unknown id still uses up a number.
void reorder_accounts(Connection& conn, std::span<const std::int64_t> ids) {
  Savepoint savepoint(conn);
  conn.cached("UPDATE accounts SET position = position + ?1").bind(1, ids.size()).run();
  std::int64_t position = 0;
  for (std::int64_t id : ids) conn.cached("UPDATE accounts SET position = ?1 WHERE id = ?2").bind_all(++position, id).run();
  savepoint.release();
}

// --- Folders -----------------------------------------------------------------

// The unread counts are kept in step per folder (db/counters.hpp): counting
// them on every reload costs a pass over all unread mail, which grows with
// the mailbox.
std::vector<Folder> list_folders(Connection& conn) {
  // The counts are brought up to date before qm_folder_unread is joined.
  ensure_counts(conn);
  // The LEFT JOIN gives 0 unread for a folder without a count row.
  Statement select = conn.cached(
      "SELECT f.id, f.account_id, f.name, f.role, f.favorite, coalesce(u.n, 0)\n"
      "FROM folders f JOIN accounts a ON a.id = f.account_id\n"
      "LEFT JOIN qm_folder_unread u ON u.folder_id = f.id\n"
      "ORDER BY a.position, a.id,\n"
      "CASE f.role WHEN 'inbox' THEN 0 WHEN 'drafts' THEN 1 WHEN 'sent' THEN 2 WHEN 'trash' THEN 3\n"
      "WHEN 'junk' THEN 4 WHEN 'archive' THEN 5 ELSE 6 END,\n"
      "f.name COLLATE NOCASE");
  std::vector<Folder> folders;
  while (select.step()) {
    folders.push_back(Folder{.id = select.int64(0),
                             .account_id = select.int64(1),
                             .name = select.text(2),
                             .role = select.text(3),
                             .favorite = select.boolean(4),
                             .unread = select.int64(5),
                             .parent_id = std::nullopt});
  }
  return folders;
}

std::int64_t upsert_folder(Connection& conn, std::int64_t account_id, std::string_view path, std::string_view name,
                           std::string_view role) {
  // The folder is inserted as favourite only for the inbox role. On a conflict, name and role are
  // written only when one differs, with IS NOT treating NULLs as equal, so an unchanged folder is
  // not rewritten.
  conn.cached(
          "INSERT INTO folders (account_id, path, name, role, favorite) VALUES (?1, ?2, ?3, ?4, ?4 = 'inbox')"
          " ON CONFLICT (account_id, path) DO UPDATE SET name = excluded.name, role = excluded.role"
          " WHERE name IS NOT excluded.name OR role IS NOT excluded.role")
      .bind_all(account_id, path, name, role)
      .run();
  // The id is read back by path: last_insert_rowid does not give the row when the conflict branch
  // updated it or skipped it.
  Statement select = conn.cached("SELECT id FROM folders WHERE account_id = ?1 AND path = ?2");
  select.bind_all(account_id, path).expect_row();
  return select.int64(0);
}

std::optional<std::int64_t> folder_by_name(Connection& conn, std::int64_t account_id, std::string_view name) {
  // Names match ignoring ASCII case, and a role matches the name lower-cased, so "Inbox" finds the
  // inbox folder whatever it is called. Ties go to the lowest id.
  Statement select = conn.cached(
      "SELECT id FROM folders WHERE account_id = ?1 AND (name = ?2 COLLATE NOCASE OR role = lower(?2))"
      " ORDER BY id LIMIT 1");
  select.bind_all(account_id, name);
  if (!select.step()) return std::nullopt;
  return select.int64(0);
}

std::optional<FolderRef> folder_by_role(Connection& conn, std::int64_t account_id, std::string_view role) {
  Statement select =
      conn.cached("SELECT id, path FROM folders WHERE account_id = ?1 AND role = ?2 ORDER BY id LIMIT 1");
  select.bind_all(account_id, role);
  if (!select.step()) return std::nullopt;
  return FolderRef{select.int64(0), select.text(1)};
}

FolderPath folder_path(Connection& conn, std::int64_t folder_id) {
  Statement select = conn.cached("SELECT account_id, path FROM folders WHERE id = ?1");
  select.bind(1, folder_id).expect_row();
  return FolderPath{select.int64(0), select.text(1)};
}

std::vector<FolderRef> account_folders(Connection& conn, std::int64_t account_id) {
  Statement select = conn.cached("SELECT id, path FROM folders WHERE account_id = ?1");
  select.bind(1, account_id);
  std::vector<FolderRef> folders;
  while (select.step()) folders.push_back(FolderRef{select.int64(0), select.text(1)});
  return folders;
}

std::map<std::int64_t, std::string> folder_paths(Connection& conn) {
  Statement select = conn.cached("SELECT id, path FROM folders");
  std::map<std::int64_t, std::string> paths;
  while (select.step()) paths.emplace(select.int64(0), select.text(1));
  return paths;
}

// The ids to delete are gathered before the savepoint opens. Each folder's messages go before its
// row. An empty `keep` deletes every folder of the account.
void keep_only_folders(Connection& conn, std::int64_t account_id, std::span<const std::int64_t> keep) {
  std::vector<std::int64_t> doomed;
  for (const FolderRef& folder : account_folders(conn, account_id))
    if (std::find(keep.begin(), keep.end(), folder.id) == keep.end()) doomed.push_back(folder.id);
  Savepoint savepoint(conn);
  for (std::int64_t id : doomed) {
    delete_folder_messages(conn, id);
    conn.cached("DELETE FROM folders WHERE id = ?1").bind(1, id).run();
  }
  savepoint.release();
}

std::optional<std::uint32_t> folder_uid_validity(Connection& conn, std::int64_t folder_id) {
  Statement select = conn.cached("SELECT uid_validity FROM folders WHERE id = ?1");
  select.bind(1, folder_id).expect_row();
  // NULL means the folder has no UIDVALIDITY stored yet.
  if (select.is_null(0)) return std::nullopt;
  return select.uint32(0);
}

std::optional<std::uint32_t> uid_validity_at(Connection& conn, std::int64_t account_id, std::string_view path) {
  Statement select = conn.cached("SELECT uid_validity FROM folders WHERE account_id = ?1 AND path = ?2");
  select.bind_all(account_id, path);
  // A missing row and a NULL column both give none.
  if (!select.step() || select.is_null(0)) return std::nullopt;
  return select.uint32(0);
}

void delete_folder_messages(Connection& conn, std::int64_t folder_id) {
  // Deletes the messages themselves for every placement in the folder, including messages that are
  // also placed in other folders.
  conn.cached("DELETE FROM messages WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1)")
      .bind(1, folder_id)
      .run();
}

}  // namespace db
