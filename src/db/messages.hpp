#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/write_batch.hpp"
#include "model/records.hpp"
#include "parse/records.hpp"

// Message rows: insertion, the summary every list is built on, folder pages,
// pinned lists, conversations and bulk changes.
namespace db {

// A newly fetched header for `insert_message`.
struct NewMessage {
  std::optional<std::uint32_t> uid;  // none for a local copy
  parse::Header header;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::int64_t fallback_date = 0;  // used when the header has no date
  std::uint32_t size = 0;
  bool unread = true;
  bool flagged = false;
};

// The folder id that stands for every inbox of every account in pages and
// pinned lists.
inline constexpr std::int64_t all_inboxes = -1;

// The 19-column head every message list extends with " WHERE ...".
inline constexpr std::string_view summary_select =
    "SELECT m.id, m.account_id, f.id, f.name, a.address, m.from_name, m.from_address, m.to_list, m.subject,\n"
    "        m.preview, m.date, m.unread, m.flagged, m.pinned, m.focused, m.has_attachment, m.categories, "
    "m.snoozed_until, m.auth\n"
    "   FROM messages m JOIN message_folders mf ON mf.message_id = m.id\n"
    "   JOIN folders f ON f.id = mf.folder_id JOIN accounts a ON a.id = m.account_id";

// Maps the 19 columns of the summary select; unreadable categories give [].
MessageSummary summary(const Statement& row);

// Stores the message, its placement and its full-text row (and the sender as
// a contact when judged focused), all or nothing; returns the message id.
// May run inside a caller's transaction.
std::int64_t insert_message(Connection& conn, const NewMessage& message);
// The same as part of a batch, which undoes it with the rest of the batch.
std::int64_t insert_message(WriteBatch& batch, const NewMessage& message);

// One page of a folder (or of all inboxes for `all_inboxes`), newest first.
// `filter` "unread" or "flagged" keeps only those; any other text lists
// nothing.
std::vector<MessageSummary> list_filtered(Connection& conn, std::int64_t folder_id, std::optional<bool> focused,
                                          const std::optional<std::string>& filter, std::uint32_t limit,
                                          std::uint32_t offset, std::int64_t now);
std::vector<MessageSummary> list_pinned(Connection& conn, std::int64_t folder_id, std::optional<bool> focused);
// The message's conversation, oldest first, copies merged (the requested
// message wins); [] for a message without a thread key.
std::vector<MessageSummary> thread_messages(Connection& conn, std::int64_t message_id);

// Marks the folder (every inbox for a negative id) read and queues one
// "mark-read" per changed folder; returns the changed folders' accounts.
std::vector<std::int64_t> mark_folder_read(Connection& conn, std::int64_t folder_id);
// Ends every snooze due at `now`: the message becomes unread, and one that
// has a UID gets a queued \Seen removal so the next round does not read the
// server's \Seen back. Returns the accounts concerned, each once.
std::vector<std::int64_t> wake_snoozed(Connection& conn, std::int64_t now);
// Sets the states that are given and keeps the others.
void set_states(Connection& conn, std::int64_t message_id, std::optional<bool> unread, std::optional<bool> flagged,
                std::optional<bool> pinned);
void set_categories(Connection& conn, std::int64_t message_id, const std::vector<std::string>& categories);
// Moves the placement to the folder with that UID (none: waiting for one) and
// unpins; the placement's date stays.
void move_local(Connection& conn, std::int64_t message_id, std::int64_t folder_id, std::optional<std::uint32_t> uid);
// Messages of the folder with exactly the same sender address, the given one
// included.
std::vector<std::int64_t> same_sender_in_folder(Connection& conn, std::int64_t message_id);

}  // namespace db
