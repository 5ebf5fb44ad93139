#pragma once

#include <filesystem>
#include <string_view>

#include "platform/secret_store.hpp"

// Carrying over what an installation under the former name Hollowfen left:
// its data directory with its database, and its secret-store entries. Both
// run at start-up, silently: nothing is reported, every failure leaves things
// as they are, and what the current names already hold always wins.

// Moves "org.hollowfen.app" (beside `data_dir`) to `data_dir` and renames its
// database files "hollowfen.db", "-wal", "-shm" to "quillmere.db" and its
// companions, unless `data_dir` already holds "quillmere.db" (or its state
// cannot be told). Call before the data directory is created.
void adopt_old_data(const std::filesystem::path& data_dir);

// Moves the entry (former service, `user`) to (current service, `user`)
// unless the current one exists or cannot be read.
void adopt_old_secret(std::string_view user, platform::SecretStore& store = platform::system_secret_store());
