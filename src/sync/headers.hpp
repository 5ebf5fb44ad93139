#pragma once

// Folder and header synchronisation: the folder list, and per folder the
// messages that left the server, the flags changed elsewhere and the headers
// of new messages, newest first; in INBOX the new-mail handling (blocked
// senders, rules, the notification). Right after INBOX the account's 60
// newest missing bodies are fetched; right after each folder it opened, while
// the folder is still selected, that folder's newest within the round's body
// cut-off out of the round's share of bodies (INBOX up to all of it, any
// other folder up to 60).

#include <cstdint>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "imap/response.hpp"
#include "imap/session.hpp"
#include "sync/notifier.hpp"
#include "sync/run.hpp"

inline namespace quillmere {
namespace sync {

// Headers fetched per UID FETCH.
inline constexpr std::size_t header_chunk = 200;

struct ListedFolder {
  std::string path;  // as the server listed it
  std::string name;  // display name
  std::string role;
  bool operator==(const ListedFolder&) const = default;
};

// The folders of a LIST answer, in the server's order: names that cannot be
// selected, "\All", "\Flagged" and Gmail's Important left out; roles from
// special-use attributes, else from the last component of the name (so
// "INBOX.Sent" is the Sent folder of a server without special-use), unless a
// folder before it holds that role. Fails when the whole list holds no
// INBOX: every server has one, so its absence means a broken answer, not an
// empty account (a list with an entry that could not be read is not whole).
std::vector<ListedFolder> listed_folders(const std::vector<imap::ListEntry>& entries, bool whole = true);

// One round's folder and header step.
asio::awaitable<void> sync_headers(Run& run, imap::Session& session);
asio::awaitable<void> sync_headers(AppState& state, std::int64_t account, imap::Session& session,
                                   Notifier& notifier);

}  // namespace sync
}  // namespace quillmere
