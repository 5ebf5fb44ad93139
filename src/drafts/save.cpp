#include "drafts/save.hpp"

#include <array>

#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "db/queue.hpp"
#include "error/error.hpp"
#include "platform/encoding.hpp"
#include "smtp/message.hpp"

namespace drafts {

std::string new_message_id(const std::string& address, const platform::RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  random(bytes);
  std::string id;
  lower_hex(bytes, id);
  auto at = address.rfind('@');
  std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
  // "example.org." names the same domain, but a Message-ID may not end in a dot.
  while (!domain.empty() && domain.back() == '.') domain.pop_back();
  // The id must stay a usable Message-ID whatever the stored address holds.
  if (!smtp::bare_message_id("x@" + domain)) domain = "quillmere.local";
  return id + "@" + domain;
}

std::int64_t save_draft(const db::Handle& db, std::optional<std::int64_t> draft_id, std::int64_t account_id,
                        const std::string& content, const std::optional<std::string>& message_id,
                        const SaveContext& context) {
  auto guard = db::lock(*db);
  const std::int64_t now = context.now ? context.now() : ::now();
  std::optional<std::string> id;
  if (message_id) {
    // A blank id, one that could never be searched for exactly, or one that
    // another draft has would make the removal of old copies take the wrong
    // messages.
    id = smtp::bare_message_id(*message_id);
    if (id && db::draft_message_id_taken(*guard, *id, draft_id)) id.reset();
  }
  if (!id) {
    std::string address = db::account_identity(*guard, account_id).address;
    do {
      id = new_message_id(address, context.random);
    } while (db::draft_message_id_taken(*guard, *id, draft_id));
  }
  db::DraftSave save;
  save.id = draft_id;
  save.account_id = account_id;
  save.content = content;
  save.updated_at = now;
  save.message_id = *id;
  std::int64_t saved = db::save_draft(*guard, save);
  db::queue_draft_upload(*guard, account_id, saved, now + 5);
  if (context.wake_later) context.wake_later(account_id, std::chrono::seconds(6));
  return saved;
}

}  // namespace drafts
