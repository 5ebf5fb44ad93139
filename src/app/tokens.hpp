#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The in-memory cache of OAuth access tokens, by account id. It has its own
// lock, taken for one look-up, insertion or removal at a time, never across
// a network wait and never together with the database lock. Access tokens
// are never written anywhere else.
class TokenCache {
 public:
  struct Entry {
    std::string access_token;
    std::int64_t expires_at = 0;  // Unix seconds
  };

  std::optional<Entry> find(std::int64_t account_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Replaces any earlier entry of the account.
  void put(std::int64_t account_id, std::string access_token, std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    entries_[account_id] = Entry{std::move(access_token), expires_at};
  }

  // For a removed account, so that its id, when handed out again, does not
  // inherit the token.
  void erase(std::int64_t account_id) {
    std::lock_guard lock(mutex_);
    entries_.erase(account_id);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, Entry> entries_;
};
