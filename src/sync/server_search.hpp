#pragma once

// Server search: asks each account's server which messages hold the typed
// words, and fetches the bodies of the stored matches that have none yet, so
// that the local search can find them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_state.hpp"
#include "db/bodies.hpp"
#include "imap/session.hpp"

// <unistd.h> declares a function ::sync; inside an inline namespace, `sync::`
// names this namespace without clashing with it.
inline namespace quillmere {
namespace sync {

// What a server search needs from its surroundings.
struct ServerSearchSteps {
  // Fetches, parses and stores the bodies of one folder's (message, UID)
  // pairs on the session: the body synchronisation's step.
  std::function<asio::awaitable<void>(AppState&, imap::Session&, const std::string& path,
                                      const std::vector<db::BodylessUid>& chunk)>
      fetch_bodies;
  // "mail-changed" for an account whose folders were searched; never fails.
  std::function<void(std::int64_t account_id)> mail_changed;
  // The whole search, every account and folder, ends after this time.
  std::chrono::steady_clock::duration limit = std::chrono::seconds(120);
};

// The steps of a search from the page: bodies through the body
// synchronisation's fetch, "mail-changed" through `mail_changed`.
ServerSearchSteps search_steps(std::function<void(std::int64_t account_id)> mail_changed);

// Bodies fetched per request, and requests per folder and call.
inline constexpr std::size_t kSearchChunk = 20;
inline constexpr std::size_t kSearchChunksPerFolder = 10;

// The words of the query sent to the server: its plain words without
// backslashes and double quotes, empty ones left out. Fails with "Server
// search only supports plain English letters and digits for now." for a word
// with a byte outside ASCII or a control character.
std::vector<std::string> server_search_words(std::string_view query);

// Searches the account (or every account) and answers how many bodies were
// requested. A query without words answers 0 and contacts no server.
asio::awaitable<std::uint32_t> search_server(AppState& state, std::string query, std::optional<std::int64_t> account_id,
                                             const ServerSearchSteps& steps);

}  // namespace sync
}  // namespace quillmere
