/*
 * Forwards a message id to sync::fetch_raw with the shared state and answers the raw source.
 */
#include "commands/server_raw_fetcher.hpp"

#include "sync/raw_fetch.hpp"

namespace commands {

asio::awaitable<std::string> ServerRawFetcher::fetch_raw(std::int64_t message_id) {
  co_return co_await sync::fetch_raw(state_, message_id);
}

}  // namespace commands
