#pragma once

// The server copy of a local draft: built from the stored draft, appended to
// the account's Drafts folder, older copies removed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/lock.hpp"
#include "imap/session.hpp"
#include "smtp/message.hpp"

namespace drafts {

struct Upload {
  std::string folder_path;  // the account's Drafts folder
  std::string message_id;   // bare
  std::string raw;          // the draft as a complete message
  // Another client's copy the draft takes the place of, found by its UID
  // (an "expunge" payload), while it is still to be removed.
  std::optional<nlohmann::json> replaces;
};

// The draft as it goes to the Drafts folder; none when there is nothing to
// upload (no such draft, no usable Message-ID, or no Drafts folder). Picked
// attachments that are gone or unreadable are left out. Throws Error with
// the store's text, the JSON reader's text or the build's text.
std::optional<Upload> build(const db::Handle& db, std::int64_t draft_id, const smtp::BuildContext& context = {});

// Builds the draft, appends it to the Drafts folder as \Draft \Seen, then
// removes the older copies (sync::remove_draft_copies) and the copy it
// replaces. Nothing happens when there is nothing to upload.
asio::awaitable<void> upload(const db::Handle& db, imap::Session& session, std::int64_t draft_id);

}  // namespace drafts
