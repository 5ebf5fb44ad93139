#pragma once

#include <cstdint>

#include "sync/session_pool.hpp"

namespace testing_support {

// An account directory in which every account signs in to the same server.
class OneServerDirectory : public sync::AccountDirectory {
 public:
  OneServerDirectory(ServerSettings settings, Secret secret) : login_{std::move(settings), std::move(secret)} {}
  asio::awaitable<Login> login(const AppState&, std::int64_t) override { co_return login_; }

 private:
  Login login_;
};

}  // namespace testing_support
