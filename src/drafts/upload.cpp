#include "drafts/upload.hpp"

#include "error/error.hpp"

namespace drafts {

asio::awaitable<void> upload(const db::Handle&, imap::Session&, std::int64_t) {
  throw Error("Drafts cannot be uploaded yet.");
  co_return;
}

}  // namespace drafts
