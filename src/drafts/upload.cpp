/*
 * Builds the server copy of a stored draft and sends it to the account's Drafts folder. build
 * reads the draft, the Drafts folder, the identity and the replaces payload under one lock, then
 * reads the attachment files without holding it. upload runs build, appends the message, removes
 * older copies, removes the copy it replaces, and only then clears the draft's replaces mark.
 */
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
  std::optional<nlohmann::json> replaces;
  {
    auto guard = db::lock(*db);
    draft = db::draft(*guard, draft_id);
    // With no Message-ID there is nothing to find old copies by, so nothing is uploaded.
    if (!draft || !draft->message_id) return std::nullopt;
    folder = db::folder_by_role(*guard, draft->account_id, "drafts");
    if (!folder) return std::nullopt;
    identity = db::account_identity(*guard, draft->account_id);
    replaces = db::draft_replaces(*guard, draft_id);
  }
  auto message_id = smtp::bare_message_id(*draft->message_id);
  if (!message_id) return std::nullopt;
  auto content = model::read_column<DraftContent>(draft->content);

  smtp::Outgoing message;
  // The lock is taken for each path's lookup and released before the file is read; a failed lookup
  // counts as not picked instead of failing the build.
  for (const auto& path : content.attachments) {
    bool picked = false;
    try {
      auto guard = db::lock(*db);
      picked = db::was_picked(*guard, path);
    } catch (const std::exception&) {
    }
    if (!picked) continue;
    auto name = smtp::attachment_name(path, content.attachment_names);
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
  // The quote follows after "<br>": text "Hi" and quote "<p>q</p>" give "Hi<br><p>q</p>", the
  // shape split_sent_html reads back.
  message.html = content.quote.empty() ? content.html : content.html + "<br>" + content.quote;
  // The pictures the copy shows go with it inline; one whose data is not a
  // picture is left out, as an unreadable attachment is.
  for (const auto& image : content.inline_images) {
    // A picture goes inline only if its cid is valid and the HTML names it in quotes: cid "a1"
    // needs "\"cid:a1\"" somewhere in the HTML.
    if (!smtp::is_content_id(image.cid) || message.html.find("\"cid:" + image.cid + "\"") == std::string::npos) continue;
    try {
      message.inline_images.push_back(smtp::inline_part(image));
    } catch (const Error&) {
    }
  }
  message.message_id = *message_id;
  message.draft = true;
  smtp::Built built = smtp::build(message, context);
  return Upload{folder->path, *message_id, std::move(built.raw), std::move(replaces)};
}

asio::awaitable<void> upload(const db::Handle& db, imap::Session& session, std::int64_t draft_id) {
  auto built = build(db, draft_id);
  if (!built) co_return;
  // This view points into built's string, which stays alive across the awaits below.
  const std::optional<std::string_view> message_id = std::string_view(built->message_id);
  std::optional<sync::Landing> landed =
      co_await sync::append_message(session, built->folder_path, "\\Draft \\Seen", built->raw, message_id);
  // With APPENDUID exactly the new copy is kept; without it, the newest.
  std::optional<std::uint32_t> keep;
  // With no landing, keep stays empty.
  if (landed) keep = landed->uid;
  co_await sync::remove_draft_copies(session, built->folder_path, built->message_id, true, keep);
  if (!built->replaces) co_return;
  const auto path = built->replaces->find("srcPath");
  const auto uid = built->replaces->find("uid");
  const auto validity = built->replaces->find("uidValidity");
  // The replaced copy is removed only when its path is a string and its uid fits in 32 bits;
  // otherwise it is skipped, yet the mark is still cleared below.
  if (path != built->replaces->end() && path->is_string() && uid != built->replaces->end() &&
      uid->is_number_unsigned() && uid->get<std::uint64_t>() <= 0xFFFFFFFFu) {
    std::optional<std::uint32_t> uid_validity;
    if (validity != built->replaces->end() && validity->is_number_unsigned())
      uid_validity = validity->get<std::uint32_t>();
    const sync::Target target{path->get_ref<const std::string&>(), uid->get<std::uint32_t>(), uid_validity};
    try {
      co_await sync::remove_on_server(session, target);
    } catch (const sync::Dropped&) {
      // Already gone, or the folder was renumbered: nothing of it to remove.
    }
  }
  // If removal throws anything except Dropped, control never reaches here, so the mark stays and
  // the next upload tries again.
  auto guard = db::lock(*db);
  db::set_draft_replaces(*guard, draft_id, std::nullopt);
}

}  // namespace drafts
