#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "model/records.hpp"

// Accounts and their folders.
namespace db {

struct Identity {
  std::string address;
  std::string display_name;
  std::string kind;
};

struct FolderRef {
  std::int64_t id = 0;
  std::string path;
  bool operator==(const FolderRef&) const = default;
};

struct FolderPath {
  std::int64_t account_id = 0;
  std::string path;
  bool operator==(const FolderPath&) const = default;
};

// Accounts by position, then id; `auth_server` from "auth_server_<id>".
std::vector<Account> list_accounts(Connection& conn);
// Appends the account at the end of the order; returns its id. The address
// is stored as given (callers trim and lower-case it).
std::int64_t insert_account(Connection& conn, std::string_view address, std::string_view display_name,
                            std::string_view kind, const AccountSettings& settings);
Identity account_identity(Connection& conn, std::int64_t account_id);
// The address and the stored server settings; unreadable JSON fails with the
// reader's text.
std::pair<std::string, AccountSettings> account_settings(Connection& conn, std::int64_t account_id);
bool account_exists(Connection& conn, std::int64_t account_id);
// Deletes at most `limit` of the account's messages, with their placements,
// bodies, attachments and search rows; returns how many were deleted. Meant
// to be run in batches, each under its own hold of the lock.
int delete_account_messages(Connection& conn, std::int64_t account_id, int limit);
// Deletes the account: the mail still left (stored meanwhile), its learnt
// trusted receiving server and the row with everything that depends on it
// (folders, threads, outbox, queued operations, drafts, signature defaults).
// All or nothing.
void delete_account(Connection& conn, std::int64_t account_id);
// The listed accounts take positions 1..n in list order, the others follow in
// their old order; all or nothing.
void reorder_accounts(Connection& conn, std::span<const std::int64_t> ids);

// Every folder of every account with its unread count: accounts in order,
// then inbox, drafts, sent, trash, junk, archive, others; by name ignoring
// ASCII case within a role.
std::vector<Folder> list_folders(Connection& conn);
// Creates the folder (an inbox starts as favourite) or updates name and role
// of the existing one (keeping id, favourite and UIDVALIDITY); returns its id.
std::int64_t upsert_folder(Connection& conn, std::int64_t account_id, std::string_view path, std::string_view name,
                           std::string_view role);
// A folder named `name` (ASCII case ignored) or whose role is `name`
// lower-cased; the lowest id.
std::optional<std::int64_t> folder_by_name(Connection& conn, std::int64_t account_id, std::string_view name);
std::optional<FolderRef> folder_by_role(Connection& conn, std::int64_t account_id, std::string_view role);
FolderPath folder_path(Connection& conn, std::int64_t folder_id);
std::vector<FolderRef> account_folders(Connection& conn, std::int64_t account_id);
// The server path of every account's folders, by folder id.
std::map<std::int64_t, std::string> folder_paths(Connection& conn);
// Deletes the account's folders not in `keep`, with their messages; all or
// nothing.
void keep_only_folders(Connection& conn, std::int64_t account_id, std::span<const std::int64_t> keep);
std::optional<std::uint32_t> folder_uid_validity(Connection& conn, std::int64_t folder_id);
// The stored UIDVALIDITY of the account's folder with that path; none when the
// folder is not stored or has none yet.
std::optional<std::uint32_t> uid_validity_at(Connection& conn, std::int64_t account_id, std::string_view path);
void delete_folder_messages(Connection& conn, std::int64_t folder_id);

}  // namespace db
