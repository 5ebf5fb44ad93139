#include "drafts/edit.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "drafts/from_message.hpp"
#include "drafts/taken_files.hpp"
#include "error/error.hpp"
#include "parse/header.hpp"
#include "platform/encoding.hpp"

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
  TakenFiles files(files_dir, "draft-", context);
  std::vector<std::string> attachments;
  const std::string text = draft_content(header, "", raw, BodyOrigin::elsewhere, files.folder(), attachments);

  std::int64_t draft_id = 0;
  {
    auto guard = db::lock(*db);
    db::Transaction transaction(*guard);
    for (const auto& path : attachments) db::remember_picked(*guard, path);
    // A Message-ID of its own: the original's may be another message's too
    // (a template reused by another client), and the copies of this draft
    // are found, replaced and removed by it.
    draft_id = save_draft_in(*guard, std::nullopt, where->account_id, text, std::nullopt, context,
                             files.folder().filename().string());
    nlohmann::json target{{"srcPath", where->path}, {"uid", *where->uid}};
    if (uid_validity) target["uidValidity"] = *uid_validity;
    db::set_draft_replaces(*guard, draft_id, target);
    transaction.commit();
  }
  files.keep();
  return made_draft(draft_id, where->account_id, text, context);
}

}  // namespace drafts
