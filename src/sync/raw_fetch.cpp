#include "sync/raw_fetch.hpp"

#include <optional>

#include "db/accounts_folders.hpp"
#include "db/bodies.hpp"
#include "error/error.hpp"
#include "imap/fetch.hpp"
#include "sync/session_pool.hpp"

namespace quillmere::sync {

asio::awaitable<std::string> fetch_raw(AppState& state, std::int64_t message_id) {
  std::optional<db::Location> where;
  std::optional<std::uint32_t> stored_validity;
  bool placed = false;
  {
    auto conn = db::lock(state);
    where = db::location(*conn, message_id);
    if (where) stored_validity = db::uid_validity_at(*conn, where->account_id, where->path);
    else placed = db::placement(*conn, message_id).has_value();
  }
  // Placed without a UID: its move has not reached the server yet.
  if (!where && !placed) throw Error("This message no longer exists.");
  if (!where) throw Error("This message is still being moved. Try again in a moment.");

  // A failure below drops the session with this frame: its connection closes.
  imap::Session session = co_await sync::take_session(state, where->account_id);
  imap::Mailbox mailbox = co_await session.select(where->path);
  std::optional<std::string> bytes;
  // Under another UIDVALIDITY the stored UID may name another message.
  const bool same_folder = !stored_validity || mailbox.uid_validity == stored_validity;
  if (same_folder) {
    const std::string set = std::to_string(where->uid);
    imap::Fetched fetched = co_await imap::fetch(session, set, "(UID BODY.PEEK[])");
    for (imap::Fetch& answer : fetched.messages) {
      if (answer.uid != where->uid) continue;
      for (imap::BodySection& section : answer.sections) {
        if (section.section.empty() && section.data) bytes = std::move(section.data);
      }
      if (bytes) break;
    }
  }
  co_await sync::return_session(state, where->account_id, std::move(session));
  if (!bytes) throw Error("This message is no longer on the server.");
  co_return std::move(*bytes);
}

}  // namespace quillmere::sync
