#pragma once

// Saving a draft on this computer, and scheduling its copy on the server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/lock.hpp"
#include "platform/random.hpp"

namespace drafts {

struct SaveContext {
  // Unix seconds; the system clock when empty.
  std::function<std::int64_t()> now;
  platform::RandomSource random = platform::os_random();
  // Wakes the account's sync task after the delay (wake_later).
  std::function<void(std::int64_t account, std::chrono::seconds delay)> wake_later;
};

// Stores the draft (a new one without an id, or when its row is gone) and
// replaces its waiting upload with one due in 5 seconds; answers its id. A
// new draft keeps the given Message-ID when it is a usable id that no other
// draft has, else it gets a new one: 32 hex digits, "@", the account's
// domain. Throws Error with the store's text or "No random numbers
// available: ...".
std::int64_t save_draft(const db::Handle& db, std::optional<std::int64_t> draft_id, std::int64_t account_id,
                        const std::string& content, const std::optional<std::string>& message_id,
                        const SaveContext& context = {});
// The same under a lock the caller holds; the caller wakes the account
// (`context.wake_later` is not called). `taken_folder` names the folder of
// its own (under taken_files_dir) that holds the files the draft was taken
// up with; without it, the one its attachments lie in, if any, and else the
// draft keeps the one it had.
std::int64_t save_draft_in(db::Connection& conn, std::optional<std::int64_t> draft_id, std::int64_t account_id,
                           const std::string& content, const std::optional<std::string>& message_id,
                           const SaveContext& context, const std::optional<std::string>& taken_folder = std::nullopt);

// Seconds after a save at which the account's sync task uploads the draft.
inline constexpr std::chrono::seconds kUploadWake{6};

}  // namespace drafts
