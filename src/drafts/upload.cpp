#include "drafts/upload.hpp"

#include "db/accounts_folders.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "error/error.hpp"
#include "model/json_read.hpp"
#include "smtp/send.hpp"
#include "sync/server_ops.hpp"

namespace drafts {
std::optional<Upload> build(const db::Handle& db, std::int64_t draft_id, const smtp::BuildContext& context) {
  std::optional<db::StoredDraft> draft;
  std::optional<db::FolderRef> folder;
  db::Identity identity;
  {
    auto guard = db::lock(*db);
    draft = db::draft(*guard, draft_id);
    if (!draft || !draft->message_id) return std::nullopt;
    folder = db::folder_by_role(*guard, draft->account_id, "drafts");
    if (!folder) return std::nullopt;
    identity = db::account_identity(*guard, draft->account_id);
  }
  auto message_id = smtp::bare_message_id(*draft->message_id);
  if (!message_id) return std::nullopt;
  auto content = model::read_column<DraftContent>(draft->content);

  smtp::Outgoing message;
  for (const auto& path : content.attachments) {
    bool picked = false;
    try {
      auto guard = db::lock(*db);
      picked = db::was_picked(*guard, path);
    } catch (const std::exception&) {
    }
    if (!picked) continue;
    auto name = smtp::file_name_of(path);
    if (!name) continue;
    std::string bytes;
    try {
      bytes = smtp::read_file_bytes(path);
    } catch (const Error&) {
      continue;
    }
    message.attachments.push_back(smtp::FilePart{*name, smtp::mime_for(*name), std::move(bytes)});
  }
  smtp::address_from(message, identity.display_name, identity.address, content);
  message.html = content.quote.empty() ? content.html : content.html + "<br>" + content.quote;
  message.message_id = *message_id;
  message.draft = true;
  smtp::Built built = smtp::build(message, context);
  return Upload{folder->path, *message_id, std::move(built.raw)};
}

asio::awaitable<void> upload(const db::Handle& db, imap::Session& session, std::int64_t draft_id) {
  auto built = build(db, draft_id);
  if (!built) co_return;
  const std::optional<std::string_view> message_id = std::string_view(built->message_id);
  std::optional<sync::Landing> landed =
      co_await sync::append_message(session, built->folder_path, "\\Draft \\Seen", built->raw, message_id);
  // With APPENDUID exactly the new copy is kept; without it, the newest.
  std::optional<std::uint32_t> keep;
  if (landed) keep = landed->uid;
  co_await sync::remove_draft_copies(session, built->folder_path, built->message_id, true, keep);
}

}  // namespace drafts
