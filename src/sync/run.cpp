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

bool is_inbox(std::string_view path) { return model::ascii_iequals(path, "INBOX"); }

}  // namespace sync
}  // namespace quillmere
