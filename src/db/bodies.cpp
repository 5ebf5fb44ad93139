/*
 * Stores and reads message bodies and attachments, and keeps the records the sync uses to decide
 * which bodies and header checks still need fetching. A body is saved either inside a savepoint
 * together with its search index, or into a WriteBatch that indexes the text itself. Refusals are
 * counted per placement and per header UID, at most once per refusal_spacing. Once an item reaches
 * refusal_limit it is skipped until given_up_for has passed since its last counted refusal. The
 * searches for missing data first look at the counts kept in step elsewhere, so an account with
 * nothing to fetch is not walked. The detail view and unsubscribe_info use the same sender
 * confirmation.
 */
#include "db/bodies.hpp"

#include "db/counters.hpp"
#include "db/messages.hpp"
#include "db/search_terms.hpp"
#include "db/write_batch.hpp"
#include "model/json_read.hpp"
#include "db/settings.hpp"
#include "parse/sender_check.hpp"

namespace db {
namespace {

// A missing auth result is passed as an empty string. The account's trusted server comes from
// settings and is none when unset.
bool confirmed_sender(Connection& conn, std::int64_t account_id, const std::optional<std::string>& auth) {
  std::optional<std::string> trusted = get_setting(conn, auth_server_key(account_id));
  return parse::sender_confirmed(auth.value_or(std::string()), trusted);
}

// Stored unsubscribe data; empty or unreadable text gives the empty data.
Unsubscribe read_unsubscribe(const std::string& text) {
  if (text.empty()) return {};
  // A bad stored value hides the unsubscribe options; the detail view and unsubscribe_info still
  // succeed.
  try {
    return model::read_column<Unsubscribe>(text);
  } catch (const Error&) {
    return {};
  }
}

std::vector<Fetchable> fetchables(Statement& select) {
  std::vector<Fetchable> out;
  while (select.step()) out.push_back(Fetchable{select.int64(0), select.text(1), select.uint32(2)});
  return out;
}

}  // namespace

MessageDetail message_detail(Connection& conn, std::int64_t message_id) {
  MessageDetail detail;
  {
    // Each statement sits in its own block, so it is released before the next query on the
    // connection.
    Statement select = conn.cached(std::string(summary_select) + " WHERE m.id = ?1 LIMIT 1");
    select.bind(1, message_id).expect_row();
    detail.summary = summary(select);
  }
  std::string unsubscribe_text;
  {
    Statement select = conn.cached(
        "SELECT cc_list, message_id, refs, to_addresses, cc_addresses, unsubscribe, header_cut FROM messages "
        "WHERE id = ?1");
    select.bind(1, message_id).expect_row();
    detail.cc = select.text(0);
    detail.message_id_header = select.opt_text(1);
    detail.references = select.opt_text(2);
    detail.to_addresses = select.text(3);
    detail.cc_addresses = select.text(4);
    unsubscribe_text = select.text(5);
    detail.header_cut = select.boolean(6);
  }
  bool confirmed = confirmed_sender(conn, detail.summary.account_id, detail.summary.auth);
  Unsubscribe data = read_unsubscribe(unsubscribe_text);
  // The same order of precedence as commands::unsubscribe: one-click only for a confirmed sender,
  // then mail, then link. When none applies, both `unsubscribe` and `unsubscribe_to` stay empty.
  if (data.https && data.one_click && confirmed)
    detail.unsubscribe = "one-click";
  else if (data.mailto)
    detail.unsubscribe = "mail";
  else if (data.https)
    detail.unsubscribe = "link";
  if (detail.unsubscribe) detail.unsubscribe_to = data.destination(*detail.unsubscribe);
  {
    Statement select = conn.cached("SELECT html, plain FROM bodies WHERE message_id = ?1");
    select.bind(1, message_id);
    // Without a body row, html stays none and plain keeps its default.
    if (select.step()) {
      detail.html = select.opt_text(0);
      detail.plain = select.opt_text(1).value_or(std::string());
    }
  }
  // Parts that have a content id are left out of the list.
  Statement select = conn.cached(
      "SELECT name, mime_type, size FROM attachments WHERE message_id = ?1 AND content_id IS NULL ORDER BY id");
  select.bind(1, message_id);
  while (select.step()) detail.attachments.push_back(Attachment{select.text(0), select.text(1), select.int64(2)});
  return detail;
}

namespace {

// The body, attachments, preview and attachment flag, without the full-text
// body.
void save_body_rows(Connection& conn, std::int64_t message_id, const parse::Body& body) {
  // Delete, then insert: a REPLACE deletes the old row without firing delete
  // triggers, which would leave the body counts behind.
  conn.cached("DELETE FROM bodies WHERE message_id = ?1").bind(1, message_id).run();
  conn.cached("INSERT INTO bodies (message_id, html, plain) VALUES (?1, ?2, ?3)")
      .bind_all(message_id, body.html, body.text)
      .run();
  conn.cached("DELETE FROM attachments WHERE message_id = ?1").bind(1, message_id).run();
  for (const parse::AttachmentMeta& part : body.attachments) {
    conn.cached("INSERT INTO attachments (message_id, name, mime_type, size, content_id) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind_all(message_id, part.name, part.mime_type, part.size, part.content_id)
        .run();
  }
  // The preview and the attachment flag are rewritten on every save, so a body saved again
  // replaces them.
  conn.cached("UPDATE messages SET preview = ?2, has_attachment = ?3 WHERE id = ?1")
      .bind_all(message_id, body.preview, !body.attachments.empty())
      .run();
}

}  // namespace

void save_body(Connection& conn, std::int64_t message_id, const parse::Body& body) {
  Savepoint savepoint(conn);
  save_body_rows(conn, message_id, body);
  // Indexed inside the same savepoint, so the body rows and the index rows are either both kept or
  // both rolled back.
  write_body_index(conn, message_id, body.text);
  savepoint.release();
}

void save_body(WriteBatch& batch, std::int64_t message_id, const parse::Body& body) {
  // No savepoint here; the rows are written on the batch's connection and the batch indexes the
  // text.
  save_body_rows(batch.conn(), message_id, body);
  batch.index_body(message_id, body.text);
}

bool has_body(Connection& conn, std::int64_t message_id) {
  Statement select = conn.cached("SELECT EXISTS (SELECT 1 FROM bodies WHERE message_id = ?1)");
  select.bind(1, message_id).expect_row();
  return select.boolean(0);
}

namespace {

// The account's messages without a body that the sync gives up on at `now`:
// few, and found through the partial index, whose condition the statement
// repeats. CROSS JOIN keeps that order: on its own the planner walks the
// account.
std::uint32_t given_up_without_body(Connection& conn, std::int64_t account_id, std::int64_t now) {
  static_assert(refusal_limit == 3, "message_folders_refused is made with the limit 3");
  Statement select = conn.cached(
      "SELECT count(*) FROM message_folders mf CROSS JOIN messages m ON m.id = mf.message_id\n"
      "WHERE mf.refusals >= 3 AND mf.refused_at > ?2 AND m.account_id = ?1\n"
      "AND NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id)");
  // ?2 is `now` minus given_up_for: only placements whose last refusal is newer than that still
  // count as given up.
  select.bind_all(account_id, now - given_up_for).expect_row();
  return select.uint32(0);
}

// Whether every message of the account has its body, or is given up on:
// the walks below would then read the whole account to find nothing.
bool no_body_to_fetch(Connection& conn, std::int64_t account_id, std::int64_t now) {
  BodyCounts counts = body_counts(conn, account_id);
  // The first test skips the refusal query when every message has a body. For example, 100
  // messages, 97 bodies and 3 given up give true.
  return counts.with_body == counts.all ||
         counts.with_body + given_up_without_body(conn, account_id, now) >= counts.all;
}

// A placement still asked for: fewer refusals than the limit, or the last
// counted one long enough ago (?9: `now` minus given_up_for).
constexpr const char* still_asked = "(mf.refusals < 3 OR coalesce(mf.refused_at, 0) <= ?9)";

}  // namespace

void count_refusal(Connection& conn, std::int64_t message_id, std::uint32_t uid, std::int64_t now) {
  // A refusal counts only when the previous counted one is at least refusal_spacing old, so quick
  // retries raise the count once.
  conn.cached(
          "UPDATE message_folders SET refusals = refusals + 1, refused_at = ?3\n"
          "WHERE message_id = ?1 AND uid = ?2 AND (refused_at IS NULL OR refused_at <= ?4)")
      .bind_all(message_id, uid, now, now - refusal_spacing)
      .run();
}

void clear_refusals(Connection& conn, std::int64_t message_id) {
  // `refusals != 0` keeps placements that are already clear from being written.
  conn.cached("UPDATE message_folders SET refusals = 0, refused_at = NULL WHERE message_id = ?1 AND refusals != 0")
      .bind(1, message_id)
      .run();
}

std::optional<int> count_header_refusal(Connection& conn, std::int64_t folder_id, std::uint32_t uid_validity,
                                        std::uint32_t uid, std::int64_t now, bool others_served) {
  // ?6: whether a refusal seen but not counted lets this one count at once.
  Statement count = conn.cached(
      "INSERT INTO header_refusals (folder_id, uid_validity, uid, refusals, refused_at) VALUES (?1, ?2, ?3, ?6, ?4)\n"
      "ON CONFLICT (folder_id, uid_validity, uid) DO UPDATE SET refusals = refusals + 1, refused_at = ?4\n"
      "WHERE refused_at IS NULL OR refused_at <= ?5 OR (?6 AND refusals = 0) RETURNING refusals");
  // A first refusal inserts 1 when others_served is true and 0 otherwise, meaning seen but not
  // counted. A later refusal counts after refusal_spacing, or at once when others were served and
  // none has counted yet. Otherwise the WHERE blocks the update, RETURNING gives no row and none
  // is answered.
  count.bind_all(folder_id, uid_validity, uid, now, now - refusal_spacing, others_served);
  std::optional<int> after;
  if (count.step()) after = static_cast<int>(count.int64(0));
  // Reset so that the cached statement, which stepped only once, is done before it is reused.
  count.reset();
  return after;
}

HeaderRefusals header_refusals(Connection& conn, std::int64_t folder_id, std::uint32_t uid_validity,
                               std::int64_t now) {
  Statement select = conn.cached(
      "SELECT uid, refusals >= ?3 AND refused_at > ?4 FROM header_refusals WHERE folder_id = ?1 AND uid_validity = ?2");
  // `counted` gets every UID that has a row, even one with zero refusals. `given_up` gets those at
  // the limit whose last refusal is within given_up_for.
  select.bind_all(folder_id, uid_validity, refusal_limit, now - given_up_for);
  HeaderRefusals out;
  while (select.step()) {
    out.counted.insert(select.uint32(0));
    if (select.boolean(1)) out.given_up.insert(select.uint32(0));
  }
  return out;
}

void clear_header_refusals(Connection& conn, std::int64_t folder_id, std::uint32_t uid_validity,
                           std::span<const std::uint32_t> uids) {
  // Rows of another UIDVALIDITY go first, because their UIDs no longer name the same messages.
  conn.cached("DELETE FROM header_refusals WHERE folder_id = ?1 AND uid_validity != ?2")
      .bind_all(folder_id, uid_validity)
      .run();
  Statement remove = conn.cached("DELETE FROM header_refusals WHERE folder_id = ?1 AND uid_validity = ?2 AND uid = ?3");
  for (std::uint32_t uid : uids) {
    remove.bind_all(folder_id, uid_validity, uid).run();
    remove.reset();
  }
}

std::vector<Fetchable> missing_bodies(Connection& conn, std::int64_t account_id, std::uint32_t limit,
                                      std::int64_t since, std::int64_t now) {
  // Skips the join when the counts show nothing to fetch.
  if (no_body_to_fetch(conn, account_id, now)) return {};
  Statement select = conn.cached(
      "SELECT m.id, f.path, mf.uid FROM messages m\n"
      "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id\n"
      "WHERE m.account_id = ?1 AND mf.uid IS NOT NULL AND " + std::string(still_asked) + "\n"
      "AND m.date >= ?3\n"
      "AND NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id)\n"
      "ORDER BY m.date DESC LIMIT ?2");
  // ?9 is bound separately because the shared still_asked text always uses that number.
  select.bind_all(account_id, limit, since);
  select.bind(9, now - given_up_for);
  return fetchables(select);
}

std::vector<BodylessUid> missing_folder_bodies(Connection& conn, std::int64_t account_id, std::int64_t folder_id,
                                               std::uint32_t limit, std::int64_t since, std::int64_t now) {
  // The same early exit as missing_bodies, judged on the whole account.
  if (no_body_to_fetch(conn, account_id, now)) return {};
  // The placement's date is the message's: the folder's date index is walked
  // from the newest down to the cut-off.
  Statement select = conn.cached(
      "SELECT mf.message_id, mf.uid FROM message_folders mf\n"
      "WHERE mf.folder_id = ?1 AND mf.uid IS NOT NULL AND " + std::string(still_asked) + " AND mf.date >= ?3\n"
      "AND NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = mf.message_id)\n"
      "ORDER BY mf.date DESC, mf.message_id DESC LIMIT ?2");
  select.bind_all(folder_id, limit, since);
  select.bind(9, now - given_up_for);
  std::vector<BodylessUid> out;
  while (select.step()) out.push_back(BodylessUid{select.int64(0), select.uint32(1)});
  return out;
}

std::vector<BodylessUid> without_body(Connection& conn, std::int64_t folder_id, std::span<const std::uint32_t> uids) {
  std::vector<BodylessUid> out;
  // An empty list answers at once, without preparing the statement.
  if (uids.empty()) return out;
  Statement select = conn.cached(
      "SELECT mf.message_id FROM message_folders mf\n"
      "WHERE mf.folder_id = ?1 AND mf.uid = ?2 AND NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = "
      "mf.message_id)");
  for (std::uint32_t uid : uids) {
    select.bind_all(folder_id, uid);
    // One row at most per uid. A uid with a body, or with no placement in the folder, adds
    // nothing.
    if (select.step()) out.push_back(BodylessUid{select.int64(0), uid});
    select.reset();
  }
  return out;
}

// Read from the counts kept in step (db/counters.hpp) instead of counting
// the account's messages and bodies on every call.
BodyCounts body_counts(Connection& conn, std::int64_t account_id) {
  ensure_counts(conn);
  Statement select = conn.cached("SELECT bodies, messages FROM qm_account_counts WHERE account_id = ?1");
  select.bind(1, account_id);
  // An account without a count row gives zero counts.
  if (!select.step()) return BodyCounts{};
  return BodyCounts{select.uint32(0), select.uint32(1)};
}

std::set<std::uint32_t> local_uids(Connection& conn, std::int64_t folder_id) {
  Statement select = conn.cached("SELECT uid FROM message_folders WHERE folder_id = ?1 AND uid IS NOT NULL");
  select.bind(1, folder_id);
  std::set<std::uint32_t> uids;
  while (select.step()) uids.insert(select.uint32(0));
  return uids;
}

void delete_uids(Connection& conn, std::int64_t folder_id, std::span<const std::uint32_t> uids) {
  if (uids.empty()) return;
  Savepoint savepoint(conn);
  Statement remove = conn.cached(
      "DELETE FROM messages WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1 AND uid = ?2)");
  for (std::uint32_t uid : uids) {
    remove.bind_all(folder_id, uid).run();
    remove.reset();
  }
  savepoint.release();
}

std::optional<Location> location(Connection& conn, std::int64_t message_id) {
  Statement select = conn.cached(
      "SELECT m.account_id, f.path, mf.uid FROM messages m\n"
      "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id\n"
      "WHERE m.id = ?1 AND mf.uid IS NOT NULL LIMIT 1");
  select.bind(1, message_id);
  // Only placements with a UID are considered; with several, the query decides which one comes
  // back.
  if (!select.step()) return std::nullopt;
  return Location{select.int64(0), select.text(1), select.uint32(2)};
}

std::optional<Placement> placement(Connection& conn, std::int64_t message_id) {
  Statement select = conn.cached(
      "SELECT m.account_id, f.id, f.path, f.role, mf.uid FROM messages m\n"
      "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id WHERE m.id = ?1 LIMIT 1");
  select.bind(1, message_id);
  if (!select.step()) return std::nullopt;
  Placement p{select.int64(0), select.int64(1), select.text(2), select.text(3), std::nullopt};
  // A placement without a UID is still answered, with `uid` left empty.
  if (!select.is_null(4)) p.uid = select.uint32(4);
  return p;
}

// Starts from the set of unread checks kept in step (db/counters.hpp): no
// index finds `auth IS NULL`, and once the backfill is done the plain
// statement read the whole account every round to find nothing.
std::vector<Fetchable> missing_header_info(Connection& conn, std::int64_t account_id, std::uint32_t limit,
                                           std::int64_t now) {
  ensure_counts(conn);
  // Only messages listed in qm_unchecked are read; auth IS NULL is still tested on each of them.
  Statement select = conn.cached(
      "SELECT m.id, f.path, mf.uid FROM qm_unchecked u CROSS JOIN messages m ON m.id = u.message_id\n"
      "CROSS JOIN message_folders mf ON mf.message_id = m.id CROSS JOIN folders f ON f.id = mf.folder_id\n"
      "WHERE m.account_id = ?1 AND m.auth IS NULL AND mf.uid IS NOT NULL AND " + std::string(still_asked) + "\n"
      "ORDER BY m.date DESC LIMIT ?2");
  select.bind_all(account_id, limit);
  select.bind(9, now - given_up_for);
  return fetchables(select);
}

// expect_row fails for an unknown message. An unreadable stored value gives empty data, and
// commands::unsubscribe then reports that the message gives no way to unsubscribe.
UnsubscribeInfo unsubscribe_info(Connection& conn, std::int64_t message_id) {
  UnsubscribeInfo info;
  std::optional<std::string> auth;
  std::string text;
  {
    Statement select = conn.cached("SELECT account_id, auth, unsubscribe FROM messages WHERE id = ?1");
    select.bind(1, message_id).expect_row();
    info.account_id = select.int64(0);
    auth = select.opt_text(1);
    text = select.text(2);
  }
  info.confirmed = confirmed_sender(conn, info.account_id, auth);
  info.data = read_unsubscribe(text);
  return info;
}

}  // namespace db
