/*
 * Keeps secrets in a map keyed by (service, user), with a mutex around the store's methods and at.
 * read and write count every call, including ones that then fail; remove is never counted. Each of
 * the three checks its failing set for the service first and throws an Error the way a locked or
 * refusing keyring would.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "platform/secret_store.hpp"

namespace testing_support {

// An in-memory secret store that records every call and can be told to fail
// reads, writes or deletions of chosen services (as a locked or unavailable
// store would).
class MemorySecretStore : public platform::SecretStore {
 public:
  using Key = std::pair<std::string, std::string>;  // service, user

  std::optional<std::string> read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    ++reads;
    // The failure check comes before the lookup, so a failing service throws even when its entry
    // exists.
    if (failing_reads.count(std::string(service))) throw Error("The keyring is locked.");
    auto it = entries.find(Key(service, user));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++writes;
    if (failing_writes.count(std::string(service))) throw Error("The keyring refused the item.");
    entries[Key(service, user)] = std::string(secret);
  }
  void remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    if (failing_removes.count(std::string(service))) throw Error("The keyring refused the deletion.");
    // A missing entry throws an Error carrying platform::no_entry_text. Its message tells it apart
    // from the refusal above.
    if (entries.erase(Key(service, user)) == 0) throw Error(std::string(platform::no_entry_text));
  }

  // Reads without counting or failing, so a test can inspect what was stored.
  std::optional<std::string> at(const std::string& service, const std::string& user) const {
    std::lock_guard lock(mutex_);
    auto it = entries.find(Key(service, user));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  std::map<Key, std::string> entries;
  std::set<std::string> failing_reads, failing_writes, failing_removes;  // by service
  int reads = 0;
  int writes = 0;

 private:
  // Mutable so the const at can lock it.
  mutable std::mutex mutex_;
};

}  // namespace testing_support
