#include "imap/fetch.hpp"
#include "model/text.hpp"

namespace imap {

std::pair<bool, bool> flags_of(const Fetch& message) {
  bool unread = true, flagged = false;
  if (message.flags) {
    for (const auto& flag : *message.flags) {
      if (model::ascii_iequals(flag, "\\Seen")) unread = false;
      if (model::ascii_iequals(flag, "\\Flagged")) flagged = true;
    }
  }
  return {unread, flagged};
}

asio::awaitable<Fetched> fetch(Session& session, std::string_view set, std::string_view query) {
  Fetched out;
  out.completion = co_await session.uid_fetch(set, query, [&](Fetch&& f) { out.messages.push_back(std::move(f)); });
  co_return out;
}

}  // namespace imap
