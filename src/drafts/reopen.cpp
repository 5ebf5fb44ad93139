#include "drafts/reopen.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/outbox_drafts.hpp"
#include "db/rules_signatures.hpp"
#include "drafts/from_message.hpp"
#include "drafts/taken_files.hpp"
#include "error/error.hpp"
#include "model/text.hpp"
#include "parse/header.hpp"
#include "smtp/address.hpp"

namespace drafts {
namespace {

// The bare addresses of a recipient line, read as the sending path reads it.
std::set<std::string> addresses_of(std::string_view line) {
  std::set<std::string> out;
  for (const std::string& entry : smtp::split_address_list(line)) {
    try {
      out.insert(model::ascii_lower(smtp::parse_mailbox(entry).address));
    } catch (const Error&) {
      // Not a mailbox: it was not a recipient either.
    }
  }
  return out;
}

// Envelope recipients that are in neither To nor Cc: the Bcc recipients,
// which no header names.
std::string blind_copies(const parse::Header& header, const std::vector<std::string>& recipients) {
  std::set<std::string> named = addresses_of(header.to_addresses);
  named.merge(addresses_of(header.cc_addresses));
  std::string bcc;
  for (const auto& address : recipients) {
    if (!named.insert(model::ascii_lower(address)).second) continue;
    if (!bcc.empty()) bcc += ", ";
    bcc += address;
  }
  return bcc;
}

}  // namespace

LocalDraft reopen_held_send(const db::Handle& db, std::int64_t outbox_id, const std::filesystem::path& files_dir,
                            const SaveContext& context) {
  std::optional<db::HeldMessage> held;
  {
    auto guard = db::lock(*db);
    held = db::held_message(*guard, outbox_id);
  }
  if (!held) throw Error(kNotHeld);
  const std::string_view raw(reinterpret_cast<const char*>(held->raw.data()), held->raw.size());
  const parse::Header header = parse::parse_header(raw);

  // A folder of its own: the files of a message taken back earlier may
  // still be its draft's.
  TakenFiles files(files_dir, "sent-", context);
  std::vector<std::string> attachments;
  const std::string text = draft_content(header, blind_copies(header, held->recipients), raw, BodyOrigin::sent_here,
                                         files.folder(), attachments);

  std::int64_t draft_id = 0;
  {
    auto guard = db::lock(*db);
    db::Transaction transaction(*guard);
    for (const auto& path : attachments) db::remember_picked(*guard, path);
    draft_id = save_draft_in(*guard, std::nullopt, held->account_id, text, header.message_id, context,
                             files.folder().filename().string());
    // Taken back by another call meanwhile: that call made the draft.
    if (!db::remove_held(*guard, outbox_id)) throw Error(kNotHeld);
    transaction.commit();
  }
  files.keep();
  return made_draft(draft_id, held->account_id, text, context);
}

}  // namespace drafts
