#pragma once

// Taking a held outgoing message back as a draft: one that may have been
// delivered (its outcome is unknown) or one its server can never take. The
// outbox never sends such a message again on its own; the user decides.

#include <cstdint>
#include <filesystem>

#include "db/lock.hpp"
#include "drafts/save.hpp"
#include "model/records.hpp"

namespace drafts {

// Makes the held outbox row a local draft again and removes the row, in one
// transaction; a row still waiting for its send time (a scheduled message
// taken back after a restart) likewise. The draft keeps the message's Message-ID, so sending it again
// is the same message to its recipients. Recipients, subject, body and the
// threading headers come from the stored message; Bcc from its envelope.
// Its attachments are written into a private folder of this taking-back's
// own under `files_dir` and remembered as chosen files, so the draft sends
// them again; nothing stays there when it fails.
// Throws Error "This message is no longer held in the outbox." when the row is
// gone, being sent or sent, the file system's text when an attachment cannot be
// written, or the store's text.
LocalDraft reopen_held_send(const db::Handle& db, std::int64_t outbox_id, const std::filesystem::path& files_dir,
                            const SaveContext& context = {});

inline constexpr const char* kNotHeld = "This message is no longer held in the outbox.";

}  // namespace drafts
