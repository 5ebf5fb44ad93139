/*
 * Runs UID FETCH through the session and gathers its answers. fetch_each first asks for all UIDs
 * at once and notes which came back with the wanted section's data. It then asks again for each
 * missing UID alone, unless the completion says the server is busy. It returns every UID still
 * without data, paired with the completion that left it so.
 */
#include "imap/fetch.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "imap/names.hpp"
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

asio::awaitable<std::vector<Refusal>> fetch_each(Session& session, const std::vector<std::uint32_t>& uids,
                                                 std::string_view query, std::string_view section,
                                                 const std::function<void(Fetch&&)>& each) {
  std::vector<Refusal> refused;
  if (uids.empty()) co_return refused;
  std::unordered_set<std::uint32_t> answered;
  // A UID counts as answered only when its answer holds the section with data; every answer,
  // counted or not, still goes to `each`.
  const std::function<void(Fetch&&)> keep = [&](Fetch&& f) {
    const BodySection* part = f.section(section);
    if (f.uid && part && part->data) answered.insert(*f.uid);
    each(std::move(f));
  };
  Completion all = co_await session.uid_fetch(uid_set(uids), query, keep);
  // Unsolicited answers may carry other UIDs: each asked one is looked up.
  const bool whole = std::all_of(uids.begin(), uids.end(), [&](std::uint32_t uid) { return answered.count(uid); });
  if (all.ok() && whole) co_return refused;
  const bool alone = uids.size() == 1;
  for (std::uint32_t uid : uids) {
    if (answered.count(uid)) continue;
    // A lone UID has already been asked alone, so the shared completion is its refusal; a passing
    // refusal is given to every remaining UID without asking.
    if (alone || all.passing()) {
      refused.push_back(Refusal{uid, all, alone});
      continue;
    }
    Completion one = co_await session.uid_fetch(std::to_string(uid), query, keep);
    if (!answered.count(uid)) refused.push_back(Refusal{uid, one, true});
    // Busy now: the others wait too, without being asked.
    if (one.passing()) all = one;
  }
  co_return refused;
}

}  // namespace imap
