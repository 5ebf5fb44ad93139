#include "sync/run.hpp"

#include "model/text.hpp"

inline namespace quillmere {
namespace sync {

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
  filled = 0;
  refused.clear();
}

void Run::skip_folder(std::string_view path, const Error& failure) {
  // Always called from the handler of `failure`: rethrown as it was thrown.
  if (connection_gone(failure.message())) throw;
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
  return text;
}

bool connection_gone(std::string_view text) {
  return text == "connection lost" || text.rfind("io: ", 0) == 0 || text.rfind("parse: ", 0) == 0;
}

bool is_inbox(std::string_view path) { return model::ascii_iequals(path, "INBOX"); }

}  // namespace sync
}  // namespace quillmere
