#pragma once

// Editing a draft that another client left in the account's Drafts folder:
// the draft is taken up as a local draft that takes the original's place.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "db/lock.hpp"
#include "drafts/save.hpp"
#include "model/records.hpp"

namespace drafts {

// Makes the Drafts message a local draft: its recipients, subject, body and
// threading headers, its pictures inline again and its attachments as files
// written under `files_dir` and remembered as chosen, so the draft sends
// them. The draft gets a Message-ID of its own and replaces exactly the copy
// it was taken from (its folder, UID and UIDVALIDITY): once the draft's first
// copy has landed, or when the draft is sent or deleted before that. Another
// message with the same Message-ID stays. `raw` is the message's source.
// Throws Error kNotADraft when the message is gone or not on the server in
// a Drafts folder, the file system's text when a file cannot be written, or
// the store's text.
LocalDraft edit_server_draft(const db::Handle& db, std::int64_t message_id, std::string_view raw,
                             const std::filesystem::path& files_dir, const SaveContext& context = {});

inline constexpr const char* kNotADraft = "This message is no longer a draft on the server.";

}  // namespace drafts
