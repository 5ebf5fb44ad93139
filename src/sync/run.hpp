#pragma once

// What the steps of a sync round share: the account they work for, its
// notifier, whether the task still owns the account id, and what the last
// full comparison of each folder saw.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "db/lock.hpp"
#include "error/error.hpp"
#include "imap/session.hpp"
#include "sync/notifier.hpp"

inline namespace quillmere {
namespace sync {

// The account's task no longer owns the id: the account was removed (and its
// id may already belong to a new account), or a new task took over.
class Cancelled : public Error {
 public:
  Cancelled() : Error("The account was removed.") {}
};

// A folder as SELECT showed it after the folder was last brought fully in
// line with the server.
struct FolderState {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid_next = 0;
  std::uint32_t exists = 0;
  std::optional<std::uint64_t> highest_modseq;
  bool operator==(const FolderState&) const = default;
};

// One message's fetch the server refused in a round: a stored message's
// body or sender check, or a new message's header.
struct RefusedFetch {
  std::int64_t message_id = 0;  // the stored message; 0 for a header
  // A header's folder, by id, UIDVALIDITY and path.
  std::int64_t folder_id = 0;
  std::uint32_t uid_validity = 0;
  std::string path;
  std::uint32_t uid = 0;
  // Refused when asked alone, not only as one of several.
  bool alone = false;

  static RefusedFetch message(std::int64_t message_id, std::uint32_t uid, bool alone) {
    return RefusedFetch{message_id, 0, 0, {}, uid, alone};
  }
  static RefusedFetch header(std::int64_t folder_id, std::uint32_t uid_validity, std::string path,
                             std::uint32_t uid, bool alone) {
    return RefusedFetch{0, folder_id, uid_validity, std::move(path), uid, alone};
  }
};

struct Run {
  Run(AppState& state, std::int64_t account, Notifier& notifier, std::function<bool()> owned = {})
      : state(state), account(account), notifier(notifier), owned(std::move(owned)) {}

  AppState& state;
  std::int64_t account = 0;
  Notifier& notifier;
  // Whether the task still owns the account id; empty for commands.
  std::function<bool()> owned;
  // The round runs only to work off a backlog of bodies or sender checks.
  bool draining = false;
  // By folder path; kept for the life of the session.
  std::map<std::string, FolderState> seen;
  // What this run knows is complete: every message has its body, every
  // message its sender check. Only storing new messages undoes the first.
  bool bodies_complete = false;
  bool checks_complete = false;
  // Messages were stored since the trusted receiving server was last learnt.
  bool stored_since_learning = true;
  // The round's body cut-off (Unix seconds; 0: none), from the setting
  // "body_days": the body step and the bodies fetched right after a folder's
  // headers go by the same one.
  std::int64_t body_cutoff = 0;
  // What is left of the round's bodies within the cut-off: each folder's
  // share is fetched right after its headers, while it is open; the body
  // step takes the rest.
  std::uint32_t bodies_left = 0;
  // Called after every committed write of headers, sender checks or bodies
  // (a test seam).
  std::function<void()> committed;
  // Called on the parsing thread before each fetched body is parsed (a test
  // seam).
  std::function<void()> parsing;
  // The folders this round skipped because the server would not let them be
  // read, by path, each with why; the round reports them when it is done.
  std::map<std::string, std::string> unreadable;
  // Entries of the round's folder list that could not be read, as the
  // server sent them: those folders are not synced.
  std::vector<std::string> unlisted;
  // Bodies and sender checks this round stored.
  std::size_t filled = 0;
  // Messages whose body or sender check the server refused this round: not
  // asked for again before the next one.
  std::set<std::int64_t> refused;
  // The round's refused fetches, counted against their messages when the
  // round ends (settle_refusals); whether one of them said the server is
  // busy for now; and how many messages' bodies, sender checks or headers
  // arrived.
  std::vector<RefusedFetch> refusals;
  bool server_busy = false;
  std::size_t served = 0;
  // Folders where the round gave up on new messages whose header the
  // server kept refusing, with how many.
  std::map<std::string, std::size_t> headers_given_up;

  // The database lock, for the task only while it still owns the account id:
  // checked under the lock, so nothing is written under a reused id.
  db::Guard lock() const;
  // Throws Cancelled when the task no longer owns the account id.
  void check() const;
  void after_commit() const {
    if (committed) committed();
  }
  // Forgets what the last round skipped, stored and was refused.
  void start_round();
  // Skips the folder for the round after one of its steps failed: a server
  // that refuses one folder (or gives it no UIDVALIDITY) must not stop the
  // others. A connection that can no longer be used ends the run: `failure`
  // is thrown again then.
  void skip_folder(std::string_view path, const Error& failure);
  // The skipped folders, and the folder list's entries that could not be
  // read, as one text for the user; "" when there were none.
  std::string unreadable_text() const;
  // Notes a refused fetch of the round.
  void refused_fetch(RefusedFetch fetch, const imap::Completion& why);
  // Counts the round's refusals against their messages, each at most once
  // per db::refusal_spacing: only those asked alone while other messages
  // were served. A round whose every fetch was refused, or whose server said
  // it was busy, counts nothing: the server was not refusing the messages;
  // then gives true, and the round waits like one without a backlog. The
  // exception is a new message's header refused alone, the server not busy:
  // refused again an hour or more after it was first seen refused, it
  // counts even in a round that served nothing else.
  bool settle_refusals(std::int64_t now);
  // The folders where headers were given up on this round, as one text for
  // the user; "" when none.
  std::string given_up_text() const;
};

// Whether the IMAP client's error text means a connection that can no longer
// be used.
bool connection_gone(std::string_view text);
// The sentence for a failure that ended a round after the connection was
// made: which server, what happened, what to check; a sentence already
// worded for the user is kept.
std::string round_failure(const platform::ServerAddress& server, const std::string& text);

// SELECT, unless the session has that folder selected already.
asio::awaitable<void> select_once(imap::Session& session, std::string_view path);

bool is_inbox(std::string_view path);

// The time now in Unix seconds.
std::int64_t unix_now();

}  // namespace sync
}  // namespace quillmere
