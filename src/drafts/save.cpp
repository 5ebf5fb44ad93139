#include "drafts/save.hpp"

#include "db/accounts_folders.hpp"
#include "db/connection.hpp"
#include "db/outbox_drafts.hpp"
#include "db/queue.hpp"
#include "drafts/taken_files.hpp"
#include "error/error.hpp"
#include "smtp/message.hpp"

namespace drafts {

std::int64_t save_draft(const db::Handle& db, std::optional<std::int64_t> draft_id, std::int64_t account_id,
                        const std::string& content, const std::optional<std::string>& message_id,
                        const SaveContext& context) {
  auto guard = db::lock(*db);
  // The draft and its upload land together: one write to the disk, and
  // never a saved draft that no upload will take.
  db::Transaction transaction(*guard);
  std::int64_t saved = save_draft_in(*guard, draft_id, account_id, content, message_id, context);
  transaction.commit();
  if (context.wake_later) context.wake_later(account_id, kUploadWake);
  return saved;
}

std::int64_t save_draft_in(db::Connection& conn, std::optional<std::int64_t> draft_id, std::int64_t account_id,
                           const std::string& content, const std::optional<std::string>& message_id,
                           const SaveContext& context, const std::optional<std::string>& taken_folder) {
  // Checked first: a removed account would otherwise surface as the store's
  // own refusal (a missing row or a failed reference).
  if (!db::account_exists(conn, account_id)) throw Error("This account no longer exists.");
  const std::int64_t now = context.now ? context.now() : ::now();
  std::optional<std::string> id;
  if (message_id) {
    // A blank id, one that could never be searched for exactly, or one that
    // another draft has would make the removal of old copies take the wrong
    // messages.
    id = smtp::bare_message_id(*message_id);
    if (id && db::draft_message_id_taken(conn, *id, draft_id)) id.reset();
  }
  if (!id) {
    std::string address = db::account_identity(conn, account_id).address;
    do {
      id = smtp::new_message_id(address, context.random);
    } while (db::draft_message_id_taken(conn, *id, draft_id));
  }
  db::DraftSave save;
  save.id = draft_id;
  save.account_id = account_id;
  save.content = content;
  save.updated_at = now;
  save.message_id = *id;
  save.taken_folder = taken_folder;
  if (!save.taken_folder) save.taken_folder = taken_folder_named(content);
  std::int64_t saved = db::save_draft(conn, save);
  db::queue_draft_upload(conn, account_id, saved, now + 5);
  return saved;
}

}  // namespace drafts
