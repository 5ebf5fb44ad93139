#include "sync/server_search.hpp"

#include <algorithm>

#include "db/accounts_folders.hpp"
#include "error/error.hpp"
#include "imap/command.hpp"
#include "sync/session_pool.hpp"
#include "platform/runtime.hpp"
#include "search/query.hpp"
#include "sync/bodies.hpp"

namespace quillmere::sync {
namespace {

// One folder: SELECT, UID SEARCH, then the bodies of stored matches without
// one. Answers the number of bodies requested; a folder that cannot be
// selected answers 0.
asio::awaitable<std::uint32_t> search_folder(AppState& state, imap::Session& session, const db::FolderRef& folder,
                                             const imap::Command& criteria, const ServerSearchSteps& steps) {
  try {
    co_await session.select(folder.path);
  } catch (const Error& e) {
    // A folder deleted on the server since the last sync is skipped; a
    // broken connection is not.
    if (!imap::is_refusal(e.message())) throw;
    co_return 0;
  }
  imap::Searched found = co_await session.uid_search(criteria);
  // A server that refuses the search has no matches here.
  if (!found.completion.ok() || found.uids.empty()) co_return 0;
  std::vector<db::BodylessUid> pairs;
  {
    auto conn = db::lock(state);
    pairs = db::without_body(*conn, folder.id, found.uids);
  }
  std::uint32_t requested = 0;
  for (std::size_t start = 0, chunks = 0; start < pairs.size() && chunks < kSearchChunksPerFolder;
       start += kSearchChunk, ++chunks) {
    const std::vector<db::BodylessUid> chunk(
        pairs.begin() + static_cast<std::ptrdiff_t>(start),
        pairs.begin() + static_cast<std::ptrdiff_t>(std::min(pairs.size(), start + kSearchChunk)));
    co_await steps.fetch_bodies(state, session, folder.path, chunk);
    requested += static_cast<std::uint32_t>(chunk.size());
  }
  co_return requested;
}

}  // namespace

std::vector<std::string> server_search_words(std::string_view query) {
  std::vector<std::string> out;
  for (const std::string& word : search::parse(query).words) {
    std::string kept;
    for (char c : word) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u >= 0x7f) throw Error("Server search only supports plain English letters and digits for now.");
      if (c != '\\' && c != '"') kept += c;
    }
    // TEXT "" matches every message (RFC 3501 6.4.4).
    if (!kept.empty()) out.push_back(std::move(kept));
  }
  return out;
}

asio::awaitable<std::uint32_t> search_server(AppState& state, std::string query, std::optional<std::int64_t> account_id,
                                             const ServerSearchSteps& steps) {
  const std::vector<std::string> words = server_search_words(query);
  if (words.empty()) co_return 0;
  // Every word is a quoted string (or a literal), never raw command text.
  imap::Command criteria("UID SEARCH");
  for (const std::string& word : words) criteria.raw("TEXT").string(word, "a search word");

  std::vector<std::int64_t> accounts;
  {
    auto conn = db::lock(state);
    for (const Account& account : db::list_accounts(*conn)) {
      if (!account_id || account.id == *account_id) accounts.push_back(account.id);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + steps.limit;
  std::uint32_t count = 0;
  for (std::int64_t account : accounts) {
    imap::Session session = co_await sync::take_session(state, account);
    std::vector<db::FolderRef> folders;
    {
      auto conn = db::lock(state);
      folders = db::account_folders(*conn, account);
    }
    const std::uint32_t before = count;
    bool timed_out = false;
    for (const db::FolderRef& folder : folders) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        timed_out = true;
        break;
      }
      try {
        count += co_await platform::with_timeout(search_folder(state, session, folder, criteria, steps), left);
      } catch (const platform::TimedOut&) {
        timed_out = true;
        break;
      }
    }
    if (timed_out) {
      // The session may be in the middle of a command: it is dropped. What
      // was stored stays stored and is shown.
      if (count > before && steps.mail_changed) steps.mail_changed(account);
      throw Error("The server search took too long and was stopped.");
    }
    co_await sync::return_session(state, account, std::move(session));
    if (steps.mail_changed) steps.mail_changed(account);
  }
  co_return count;
}

ServerSearchSteps search_steps(std::function<void(std::int64_t account_id)> mail_changed) {
  ServerSearchSteps steps;
  steps.fetch_bodies = [](AppState& state, imap::Session& session, const std::string& path,
                          const std::vector<db::BodylessUid>& chunk) -> asio::awaitable<void> {
    std::vector<BodyPair> pairs;
    pairs.reserve(chunk.size());
    for (const db::BodylessUid& m : chunk) pairs.emplace_back(m.message_id, m.uid);
    co_await fetch_bodies(state, session, path, pairs);
  };
  steps.mail_changed = std::move(mail_changed);
  return steps;
}

}  // namespace quillmere::sync
