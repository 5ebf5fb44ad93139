#include "imap/fetch.hpp"

namespace imap {
namespace {

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::pair<bool, bool> flags_of(const Fetch& message) {
  bool unread = true, flagged = false;
  if (message.flags) {
    for (const auto& flag : *message.flags) {
      if (equals_ci(flag, "\\Seen")) unread = false;
      if (equals_ci(flag, "\\Flagged")) flagged = true;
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
