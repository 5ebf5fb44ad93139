#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/write_batch.hpp"
#include "model/records.hpp"
#include "parse/records.hpp"

// One message in full, message bodies, and the messages' server placements.
namespace db {

// Where a message lives on the server.
struct Location {
  std::int64_t account_id = 0;
  std::string path;
  std::uint32_t uid = 0;
  bool operator==(const Location&) const = default;
};

struct Placement {
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::string role;
  std::optional<std::uint32_t> uid;  // none for a local copy
  bool operator==(const Placement&) const = default;
};

// A server message to fetch: (message id, folder path, uid).
struct Fetchable {
  std::int64_t message_id = 0;
  std::string path;
  std::uint32_t uid = 0;
  bool operator==(const Fetchable&) const = default;
};

struct BodylessUid {
  std::int64_t message_id = 0;
  std::uint32_t uid = 0;
  bool operator==(const BodylessUid&) const = default;
};

struct BodyCounts {
  std::uint32_t with_body = 0;
  std::uint32_t all = 0;
  bool operator==(const BodyCounts&) const = default;
};

struct UnsubscribeInfo {
  std::int64_t account_id = 0;
  bool confirmed = false;
  Unsubscribe data;
};

MessageDetail message_detail(Connection& conn, std::int64_t message_id);
// Replaces the message's body, attachments, preview, attachment flag and
// full-text body, all or nothing; may run inside a caller's transaction.
void save_body(Connection& conn, std::int64_t message_id, const parse::Body& body);
// The same as part of a batch, which undoes it with the rest of the batch.
void save_body(WriteBatch& batch, std::int64_t message_id, const parse::Body& body);
bool has_body(Connection& conn, std::int64_t message_id);
// Refused fetches of a message after which the sync no longer asks for its
// body or sender check, or for the header of a new message (the index
// message_folders_refused has it too); counted at most once per
// refusal_spacing, and a message given up on is asked for again
// given_up_for after its last counted refusal (Unix seconds).
inline constexpr int refusal_limit = 3;
inline constexpr std::int64_t refusal_spacing = 3600;
inline constexpr std::int64_t given_up_for = 86400;
// Counts one refused fetch of the message at that UID, unless one was
// counted less than refusal_spacing before `now`.
void count_refusal(Connection& conn, std::int64_t message_id, std::uint32_t uid, std::int64_t now);
// The server delivered the message: its refusals no longer count.
void clear_refusals(Connection& conn, std::int64_t message_id);
// The same for the header of a new message at that folder, UIDVALIDITY and
// UID; gives the count after it when it was counted. Refused in a round
// that served nothing else (`others_served` false), the refusal may be the
// server's trouble rather than the message's: it only counts when the same
// UID was refused at least refusal_spacing before, and the first such
// refusal is kept as seen (no count, its time) to measure from.
std::optional<int> count_header_refusal(Connection& conn, std::int64_t folder_id, std::uint32_t uid_validity,
                                        std::uint32_t uid, std::int64_t now, bool others_served = true);
// The folder's UIDs whose header the server refused: all refused (counted
// or seen), and those given up on at `now`; the others are due to be asked.
struct HeaderRefusals {
  std::set<std::uint32_t> counted;
  std::set<std::uint32_t> given_up;
  bool any_due() const { return counted.size() > given_up.size(); }
};
HeaderRefusals header_refusals(Connection& conn, std::int64_t folder_id, std::uint32_t uid_validity,
                               std::int64_t now);
// Forgets the header refusals of the folder's UIDs (stored, or gone from the
// server), and those of any other UIDVALIDITY.
void clear_header_refusals(Connection& conn, std::int64_t folder_id, std::uint32_t uid_validity,
                           std::span<const std::uint32_t> uids);

// The account's server messages dated at or after `since` without a body,
// newest first; messages given up on at `now` are left out.
std::vector<Fetchable> missing_bodies(Connection& conn, std::int64_t account_id, std::uint32_t limit,
                                      std::int64_t since, std::int64_t now);
// The same for one folder of the account, newest first.
std::vector<BodylessUid> missing_folder_bodies(Connection& conn, std::int64_t account_id, std::int64_t folder_id,
                                               std::uint32_t limit, std::int64_t since, std::int64_t now);
// For each given UID, in order, whose message in the folder has no body.
std::vector<BodylessUid> without_body(Connection& conn, std::int64_t folder_id, std::span<const std::uint32_t> uids);
BodyCounts body_counts(Connection& conn, std::int64_t account_id);
std::set<std::uint32_t> local_uids(Connection& conn, std::int64_t folder_id);
// Deletes the messages placed in the folder under those UIDs, all or nothing.
void delete_uids(Connection& conn, std::int64_t folder_id, std::span<const std::uint32_t> uids);
std::optional<Location> location(Connection& conn, std::int64_t message_id);
std::optional<Placement> placement(Connection& conn, std::int64_t message_id);
// The account's server messages whose sender check is still to be read,
// newest first; messages given up on at `now` are left out.
std::vector<Fetchable> missing_header_info(Connection& conn, std::int64_t account_id, std::uint32_t limit,
                                           std::int64_t now);
UnsubscribeInfo unsubscribe_info(Connection& conn, std::int64_t message_id);

}  // namespace db
