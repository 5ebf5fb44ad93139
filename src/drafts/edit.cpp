#include "drafts/edit.hpp"

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "drafts/from_message.hpp"
#include "error/error.hpp"
#include "parse/header.hpp"
#include "platform/encoding.hpp"
#include "smtp/message.hpp"

namespace drafts {

LocalDraft edit_server_draft(const db::Handle& db, std::int64_t message_id, std::string_view raw,
                             const std::filesystem::path& files_dir, const SaveContext& context) {
  std::optional<db::Placement> where;
  std::optional<std::uint32_t> uid_validity;
  {
    auto guard = db::lock(*db);
    where = db::placement(*guard, message_id);
    if (where && where->uid) uid_validity = db::uid_validity_at(*guard, where->account_id, where->path);
  }
  if (!where || where->role != "drafts" || !where->uid) throw Error(kNotADraft);
  const parse::Header header = parse::parse_header(raw);

  // Each taking-up in a folder of its own: an earlier one's draft may still
  // send its files.
  std::array<unsigned char, 8> random{};
  context.random(random);
  std::string folder = "draft-";
  lower_hex(random, folder);

  // The fields of a draft as the composer saves them.
  nlohmann::ordered_json content;
  content["to"] = header.to_addresses;
  content["cc"] = header.cc_addresses;
  content["bcc"] = "";
  content["subject"] = header.subject;
  const std::vector<std::string> attachments = put_body(content, raw, BodyOrigin::elsewhere, files_dir / folder);
  content["inReplyTo"] = header.in_reply_to ? nlohmann::json(*header.in_reply_to) : nlohmann::json(nullptr);
  content["references"] = header.references ? nlohmann::json(*header.references) : nlohmann::json(nullptr);
  content["isReply"] = header.in_reply_to.has_value();
  const std::string text = content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  LocalDraft draft;
  {
    auto guard = db::lock(*db);
    db::Transaction transaction(*guard);
    for (const auto& path : attachments) db::remember_picked(*guard, path);
    draft.id = save_draft_in(*guard, std::nullopt, where->account_id, text, header.message_id, context);
    const std::optional<db::StoredDraft> stored = db::draft(*guard, draft.id);
    const std::optional<std::string> original = header.message_id ? smtp::bare_message_id(*header.message_id)
                                                                  : std::nullopt;
    if (!stored || stored->message_id != original) {
      nlohmann::json target{{"srcPath", where->path}, {"uid", *where->uid}};
      if (uid_validity) target["uidValidity"] = *uid_validity;
      db::set_draft_replaces(*guard, draft.id, target);
    }
    transaction.commit();
  }
  if (context.wake_later) context.wake_later(where->account_id, kUploadWake);
  draft.account_id = where->account_id;
  draft.content = text;
  draft.updated_at = context.now ? context.now() : ::now();
  return draft;
}

}  // namespace drafts
