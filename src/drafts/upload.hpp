#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "db/lock.hpp"
#include "imap/session.hpp"

namespace drafts {

// Appends the local draft to its account's Drafts folder on the server and
// removes the older server copies of it.
asio::awaitable<void> upload(const db::Handle& db, imap::Session& session, std::int64_t draft_id);

}  // namespace drafts
