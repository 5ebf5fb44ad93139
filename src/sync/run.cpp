/*
 * Implements the bookkeeping a sync round shares: ownership checks before database writes,
 * clearing per-round state, collecting refused fetches and settling them at round end, and the
 * user-facing texts for skipped folders and given-up headers. A round calls start_round first,
 * refused_fetch and skip_folder as steps fail, then settle_refusals and the text builders. Free
 * helpers turn the IMAP client's error text into a round's failure sentence.
 */
#include "sync/run.hpp"

#include <chrono>

#include "db/bodies.hpp"
#include "model/text.hpp"
#include "platform/connection_errors.hpp"

inline namespace quillmere {
namespace sync {

// The lock is taken before ownership is checked, so the check and every later write happen under
// one hold; a throw releases the guard on unwinding.
db::Guard Run::lock() const {
  db::Guard guard = db::lock(state);
  if (owned && !owned()) throw Cancelled();
  return guard;
}

void Run::check() const {
  if (owned && !owned()) throw Cancelled();
}

asio::awaitable<void> select_once(imap::Session& session, std::string_view path) {
  if (session.selected() && *session.selected() == path) co_return;
  co_await session.select(path);
}

void Run::start_round() {
  unreadable.clear();
  unlisted.clear();
  filled = 0;
  refused.clear();
  refusals.clear();
  server_busy = false;
  served = 0;
  headers_given_up.clear();
}

void Run::refused_fetch(RefusedFetch fetch, const imap::Completion& why) {
  // A refusal whose completion is passing marks the whole round as busy.
  if (why.passing()) server_busy = true;
  refusals.push_back(std::move(fetch));
}

bool Run::settle_refusals(std::int64_t now) {
  if (refusals.empty()) return false;
  // Example: three refusals and nothing served give true, so no stored message's refusal is
  // counted.
  const bool passing = server_busy || served == 0;
  // A new message's header refused in a round that served nothing else
  // still counts when the same UID was refused an hour or more before: in a
  // quiet folder nothing else ever arrives, and the header would otherwise
  // be asked, and the folder compared in full, every round for ever.
  if (!server_busy) {
    db::Guard db = lock();
    db::Transaction transaction(*db);
    for (const RefusedFetch& r : refusals) {
      if (!r.alone) continue;
      if (r.message_id != 0) {
        // A stored message's refusal counts only when other messages were served this round.
        if (!passing) db::count_refusal(*db, r.message_id, r.uid, now);
      } else if (auto count = db::count_header_refusal(*db, r.folder_id, r.uid_validity, r.uid, now, !passing);
                 count && *count >= db::refusal_limit) {
        ++headers_given_up[r.path];
      }
    }
    transaction.commit();
  }
  // Cleared even when a busy server skipped the counting, so refusals never carry into the next
  // round.
  refusals.clear();
  return passing;
}

std::string Run::given_up_text() const {
  std::string text;
  for (const auto& [path, count] : headers_given_up) {
    if (!text.empty()) text += " ";
    text += count == 1 ? "The server refused three times to send a new message in the folder \"" + path +
                             "\"; it is left out for now."
                       : "The server refused three times to send " + std::to_string(count) +
                             " new messages in the folder \"" + path + "\"; they are left out for now.";
  }
  return text;
}

void Run::skip_folder(std::string_view path, const Error& failure) {
  // Always called from the handler of `failure`: rethrown as it was thrown.
  if (connection_gone(failure.message())) throw;
  // Forgets what the last full comparison saw of the folder; try_emplace keeps the first reason
  // when a folder fails twice in a round.
  seen.erase(std::string(path));
  unreadable.try_emplace(std::string(path), failure.message());
}

std::string Run::unreadable_text() const {
  std::string text;
  for (const auto& [path, why] : unreadable) {
    if (!text.empty()) text += " ";
    const std::string reason = imap::in_plain_words(why);
    text += "The folder \"" + path + "\" could not be read: " + reason;
    // A quoted sentence of the server ends this one too.
    if (!reason.ends_with(".") && !reason.ends_with(".\"")) text += '.';
  }
  if (!unlisted.empty()) {
    if (!text.empty()) text += " ";
    text += unlisted.size() == 1 ? "A folder the server listed could not be read and is not synced: "
                                 : std::to_string(unlisted.size()) +
                                       " folders the server listed could not be read and are not synced: ";
    // Entries are joined with "; " inside one sentence.
    for (std::size_t i = 0; i < unlisted.size(); ++i) text += (i ? "; " : "") + unlisted[i];
    text += ".";
  }
  return text;
}

std::string round_failure(const platform::ServerAddress& server, const std::string& text) {
  // Without a host there is no server to name, so the text stays as it is.
  if (server.host.empty()) return text;
  if (text == "connection lost") return platform::session_failure(server, "closed the connection");
  if (text == "io: bytes remaining in stream")
    return platform::session_failure(server, "closed the connection in the middle of an answer");
  // The client gave up an upload that stopped moving.
  constexpr std::string_view stalled = "io: nothing could be sent to the server for ";
  // Each rfind(..., 0) == 0 is a prefix test; these narrower "io: " prefixes must come before the
  // generic one, e.g. "io: the server reset" becomes session_failure(server, "reset").
  if (text.rfind(stalled, 0) == 0) return platform::upload_stalled(server, text.substr(stalled.size()));
  if (text.rfind("io: the server ", 0) == 0)
    return platform::session_failure(server, text.substr(std::string_view("io: the server ").size()));
  if (text.rfind("io: ", 0) == 0) return platform::session_failure(server, "could no longer be reached", text.substr(4));
  if (text.rfind("parse: ", 0) == 0)
    return platform::session_failure(server, "sent an answer that could not be read", text.substr(7));
  if (imap::is_refusal(text))
    return platform::session_failure(server, "refused a step of the sync", imap::in_plain_words(text));
  // Text that matches none of the prefixes is kept as already worded.
  return text;
}

bool connection_gone(std::string_view text) {
  // The same prefixes round_failure treats as lost connections; a server refusal leaves the
  // connection usable.
  return text == "connection lost" || text.rfind("io: ", 0) == 0 || text.rfind("parse: ", 0) == 0;
}

// Case-insensitive, so "Inbox" and "inbox" both count.
bool is_inbox(std::string_view path) { return model::ascii_iequals(path, "INBOX"); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace sync
}  // namespace quillmere
