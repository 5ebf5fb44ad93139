#pragma once

// A synthetic mailbox for the benchmarks: two accounts of thirty folders and
// any number of messages with headers, previews, bodies and full-text rows,
// written directly as the sync would leave them.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace bench_support {

inline constexpr int kAccounts = 2;
inline constexpr int kFoldersPerAccount = 30;
inline constexpr std::int64_t kNewest = 1'780'000'000;  // dates reach back ten years from here

struct Mailbox {
  std::vector<std::int64_t> accounts;
  std::vector<std::vector<std::int64_t>> folders;  // per account; [0] is the inbox
  std::int64_t sample_message = 0;                 // a message in a conversation
  std::int64_t newsletter_message = 0;             // one of the newsletter's messages
};

// `n` words of the mailbox's vocabulary, separated by blanks.
std::string words(std::mt19937_64& rng, int n);

// Adds the accounts, folders and `messages` messages to an opened store.
Mailbox fill(db::Connection& conn, int messages);

}  // namespace bench_support
