#include "db/messages.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/contacts.hpp"
#include "db/json_columns.hpp"
#include "db/queue.hpp"
#include "db/search_terms.hpp"
#include "db/write_batch.hpp"
#include "model/json_write.hpp"

namespace db {
namespace {

void append_summaries(Statement& select, std::vector<MessageSummary>& out) {
  while (select.step()) out.push_back(summary(select));
}

// The page's conditions after the folder clause; ?2 focused, ?5 now, ?6 the
// filter.
constexpr std::string_view page_conditions =
    " AND (?2 IS NULL OR m.focused = ?2) AND (m.snoozed_until IS NULL OR m.snoozed_until <= ?5)\n"
    "AND NOT EXISTS (SELECT 1 FROM drafts d WHERE d.account_id = m.account_id AND d.message_id = m.message_id)\n"
    "AND (?6 IS NULL OR (?6 = 'unread' AND m.unread = 1) OR (?6 = 'flagged' AND m.flagged = 1))";

std::vector<std::int64_t> inbox_ids(Connection& conn) {
  Statement select = conn.cached("SELECT id FROM folders WHERE role = 'inbox' ORDER BY id");
  std::vector<std::int64_t> ids;
  while (select.step()) ids.push_back(select.int64(0));
  return ids;
}

}  // namespace

MessageSummary summary(const Statement& row) {
  return MessageSummary{.id = row.int64(0),
                        .account_id = row.int64(1),
                        .folder_id = row.int64(2),
                        .folder_name = row.text(3),
                        .account_address = row.text(4),
                        .from_name = row.text(5),
                        .from_address = row.text(6),
                        .to = row.text(7),
                        .subject = row.text(8),
                        .preview = row.text(9),
                        .date = row.int64(10),
                        .unread = row.boolean(11),
                        .flagged = row.boolean(12),
                        .pinned = row.boolean(13),
                        .focused = row.boolean(14),
                        .has_attachment = row.boolean(15),
                        .categories = read_string_list(row.text(16)),
                        .snoozed_until = row.opt_int64(17),
                        .auth = row.opt_text(18)};
}

namespace {

// The message and its placement (and the sender as a contact when judged
// focused), without the full-text row; returns the message id.
std::int64_t insert_rows(Connection& conn, const NewMessage& message) {
  const parse::Header& h = message.header;
  std::int64_t date = h.date.value_or(message.fallback_date);
  conn.cached(
          "INSERT INTO messages (account_id, message_id, in_reply_to, refs, from_name, from_address, to_list, cc_list,\n"
          "subject, date, size, unread, flagged, focused, has_attachment, thread_key, to_addresses, cc_addresses, auth, "
          "unsubscribe, header_cut)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)")
      .bind_all(message.account_id, h.message_id, h.in_reply_to, h.references, h.from_name, h.from_address, h.to_list,
                h.cc_list, h.subject, date, message.size, message.unread, message.flagged, h.focused,
                h.has_attachment, h.thread_key(), h.to_addresses, h.cc_addresses, h.auth, h.unsubscribe, h.header_cut)
      .run();
  // Read before any other insert: the contact upsert and the full-text row
  // have row ids of their own.
  std::int64_t id = conn.last_insert_rowid();
  if (h.focused) remember_contact(conn, h.from_name, h.from_address, 1, date);
  conn.cached("INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(id, message.folder_id, message.uid, date)
      .run();
  return id;
}

std::string sender_text(const parse::Header& h) { return h.from_name + " " + h.from_address; }
std::string recipients_text(const parse::Header& h) { return h.to_list + " " + h.cc_list; }

}  // namespace

std::int64_t insert_message(Connection& conn, const NewMessage& message) {
  Savepoint savepoint(conn);
  std::int64_t id = insert_rows(conn, message);
  const parse::Header& h = message.header;
  write_message_index(conn, id, h.subject, sender_text(h), recipients_text(h));
  savepoint.release();
  return id;
}

std::int64_t insert_message(WriteBatch& batch, const NewMessage& message) {
  std::int64_t id = insert_rows(batch.conn(), message);
  const parse::Header& h = message.header;
  batch.index_message(id, h.subject, sender_text(h), recipients_text(h));
  return id;
}

// A page of one folder reads `message_folders_by_date` and stops after the
// page. For all inboxes the same is done per inbox (each reads at most
// offset + limit rows) and those rows are merged, instead of sorting every
// placement of the mailbox; the rows are the same.
// GCC 12 at -O3 reports an overlapping memcpy inside std::string's
// operator+ of a C string and a temporary string, a known false
// positive of that release: silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::vector<MessageSummary> list_filtered(Connection& conn, std::int64_t folder_id, std::optional<bool> focused,
                                          const std::optional<std::string>& filter, std::uint32_t limit,
                                          std::uint32_t offset, std::int64_t now) {
  std::vector<MessageSummary> page;
  if (folder_id != all_inboxes) {
    std::string sql = std::string(summary_select) + " WHERE mf.folder_id = ?1" + std::string(page_conditions) +
                      "\nORDER BY mf.date DESC, mf.message_id DESC LIMIT ?3 OFFSET ?4";
    Statement select = conn.cached(sql);
    select.bind_all(folder_id, focused, limit, offset, now, filter);
    append_summaries(select, page);
    return page;
  }
  std::vector<std::int64_t> inboxes = inbox_ids(conn);
  if (inboxes.empty()) return page;
  // The placement date rides along as a 20th column to merge the inboxes by.
  std::string head(summary_select);
  head.insert(head.find("\n   FROM"), ", mf.date");
  // ?1 is the first inbox, ?7 onwards the others; ?3 + ?4 bounds each inbox's rows.
  std::string sql = "SELECT * FROM (";
  for (std::size_t i = 0; i < inboxes.size(); ++i) {
    if (i) sql += "\nUNION ALL ";
    std::string folder_param = i == 0 ? "?1" : "?" + std::to_string(6 + i);
    sql += "SELECT * FROM (" + head + " WHERE mf.folder_id = " +
           folder_param + std::string(page_conditions) + "\nORDER BY mf.date DESC, mf.message_id DESC LIMIT ?3 + ?4)";
  }
  sql += ") ORDER BY 20 DESC, 1 DESC LIMIT ?3 OFFSET ?4";
  Statement select = conn.cached(sql);
  select.bind_all(inboxes[0], focused, limit, offset, now, filter);
  for (std::size_t i = 1; i < inboxes.size(); ++i) select.bind(static_cast<int>(6 + i), inboxes[i]);
  append_summaries(select, page);
  return page;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::vector<MessageSummary> list_pinned(Connection& conn, std::int64_t folder_id, std::optional<bool> focused) {
  std::vector<std::int64_t> ids;
  {
    Statement select = conn.cached("SELECT id FROM messages INDEXED BY messages_pinned WHERE pinned = 1");
    while (select.step()) ids.push_back(select.int64(0));
  }
  std::vector<MessageSummary> pinned;
  if (ids.empty()) return pinned;
  std::string sql = std::string(summary_select) + " WHERE m.id = ?3 AND " +
                    (folder_id == all_inboxes ? "f.role = 'inbox' AND ?1 < 0" : "mf.folder_id = ?1") +
                    " AND (?2 IS NULL OR m.focused = ?2)";
  for (std::int64_t id : ids) {
    Statement select = conn.cached(sql);
    select.bind_all(folder_id, focused, id);
    append_summaries(select, pinned);
  }
  std::stable_sort(pinned.begin(), pinned.end(),
                   [](const MessageSummary& a, const MessageSummary& b) { return a.date > b.date; });
  return pinned;
}

// The conversation is read through `messages_by_thread_key`; left to itself
// the planner walks the whole account by `messages_by_date` (to save the
// sort), which grows with the mailbox.
std::vector<MessageSummary> thread_messages(Connection& conn, std::int64_t message_id) {
  std::int64_t account_id = 0;
  std::string thread_key;
  {
    Statement key = conn.cached("SELECT account_id, thread_key FROM messages WHERE id = ?1 AND thread_key IS NOT NULL");
    key.bind(1, message_id);
    if (!key.step()) return {};
    account_id = key.int64(0);
    thread_key = key.text(1);
  }
  std::string head(summary_select);
  head.replace(head.find("FROM messages m"), 15, "FROM messages m INDEXED BY messages_by_thread_key");
  Statement select = conn.cached(head +
                                 " WHERE (m.id = ?1 OR f.role NOT IN ('trash', 'junk', 'drafts'))\n"
                                 "AND m.account_id = ?2 AND m.thread_key = ?3\n"
                                 "ORDER BY m.date, m.id");
  select.bind_all(message_id, account_id, thread_key);
  std::vector<MessageSummary> kept;
  while (select.step()) {
    MessageSummary row = summary(select);
    auto copy = std::find_if(kept.begin(), kept.end(), [&](const MessageSummary& k) {
      return k.date == row.date && k.from_address == row.from_address && k.subject == row.subject;
    });
    if (copy == kept.end())
      kept.push_back(std::move(row));
    else if (row.id == message_id)
      *copy = std::move(row);
  }
  return kept;
}

std::vector<std::int64_t> mark_folder_read(Connection& conn, std::int64_t folder_id) {
  struct Target {
    std::int64_t id, account_id;
    std::string path;
  };
  std::vector<Target> targets;
  {
    Statement select =
        conn.cached("SELECT id, account_id, path FROM folders WHERE (?1 < 0 AND role = 'inbox') OR id = ?1");
    select.bind(1, folder_id);
    while (select.step()) targets.push_back(Target{select.int64(0), select.int64(1), select.text(2)});
  }
  std::vector<std::int64_t> accounts;
  Savepoint savepoint(conn);
  for (const Target& folder : targets) {
    conn.cached(
            "UPDATE messages SET unread = 0 WHERE unread = 1"
            " AND id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1)")
        .bind(1, folder.id)
        .run();
    if (conn.changes() == 0) continue;
    enqueue_op(conn, folder.account_id, op_kind::mark_read, nlohmann::json{{"srcPath", folder.path}}, 0);
    accounts.push_back(folder.account_id);
  }
  savepoint.release();
  return accounts;
}

std::vector<std::int64_t> wake_snoozed(Connection& conn, std::int64_t now) {
  struct Woken {
    std::int64_t account_id;
    std::optional<std::string> path;
    std::optional<std::int64_t> uid;
  };
  std::vector<Woken> woken;
  {
    Statement select = conn.cached(
        "SELECT m.account_id, f.path, mf.uid FROM messages m INDEXED BY messages_snoozed\n"
        "LEFT JOIN message_folders mf ON mf.message_id = m.id LEFT JOIN folders f ON f.id = mf.folder_id\n"
        "WHERE m.snoozed_until IS NOT NULL AND m.snoozed_until <= ?1 ORDER BY m.id");
    select.bind(1, now);
    while (select.step()) woken.push_back(Woken{select.int64(0), select.opt_text(1), select.opt_int64(2)});
  }
  std::vector<std::int64_t> accounts;
  if (woken.empty()) return accounts;
  Savepoint savepoint(conn);
  conn.cached(
          "UPDATE messages SET snoozed_until = NULL, unread = 1 WHERE snoozed_until IS NOT NULL AND snoozed_until <= ?1")
      .bind(1, now)
      .run();
  for (const Woken& w : woken) {
    if (std::find(accounts.begin(), accounts.end(), w.account_id) == accounts.end()) accounts.push_back(w.account_id);
    if (!w.uid || !w.path) continue;
    enqueue_op(conn, w.account_id, op_kind::flag,
               nlohmann::json{{"srcPath", *w.path}, {"uid", *w.uid}, {"flag", "\\Seen"}, {"on", false}}, 0);
  }
  savepoint.release();
  return accounts;
}

void set_categories(Connection& conn, std::int64_t message_id, const std::vector<std::string>& categories) {
  std::string text = model::column_json(nlohmann::json(categories));
  conn.cached("UPDATE messages SET categories = ?2 WHERE id = ?1").bind_all(message_id, text).run();
}

void set_states(Connection& conn, std::int64_t message_id, std::optional<bool> unread, std::optional<bool> flagged,
                std::optional<bool> pinned) {
  conn.cached(
          "UPDATE messages SET unread = coalesce(?2, unread), flagged = coalesce(?3, flagged), "
          "pinned = coalesce(?4, pinned) WHERE id = ?1")
      .bind_all(message_id, unread, flagged, pinned)
      .run();
}

void move_local(Connection& conn, std::int64_t message_id, std::int64_t folder_id, std::optional<std::uint32_t> uid) {
  Savepoint savepoint(conn);
  // A new place on the server: refusals of the old one no longer count.
  conn.cached(
          "UPDATE message_folders SET folder_id = ?2, uid = ?3, refusals = 0, refused_at = NULL WHERE message_id = ?1")
      .bind_all(message_id, folder_id, uid)
      .run();
  conn.cached("UPDATE messages SET pinned = 0 WHERE id = ?1").bind(1, message_id).run();
  savepoint.release();
}

// The sender index (db/counters.hpp) finds the sender's messages; only their
// placements are then looked at, not the whole folder. CROSS JOIN keeps that
// order: on its own the planner may walk the folder instead.
std::vector<std::int64_t> same_sender_in_folder(Connection& conn, std::int64_t message_id) {
  std::int64_t folder_id = 0;
  std::string address;
  {
    Statement select = conn.cached(
        "SELECT mf.folder_id, m.from_address FROM messages m JOIN message_folders mf ON mf.message_id = m.id"
        " WHERE m.id = ?1");
    select.bind(1, message_id);
    if (!select.step()) return {};
    folder_id = select.int64(0);
    address = select.text(1);
  }
  Statement select = conn.cached(
      "SELECT m.id FROM messages m CROSS JOIN message_folders mf ON mf.message_id = m.id\n"
      "WHERE m.from_address = ?2 AND mf.folder_id = ?1");
  select.bind_all(folder_id, address);
  std::vector<std::int64_t> ids;
  while (select.step()) ids.push_back(select.int64(0));
  return ids;
}

}  // namespace db
