#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/random.hpp"
#include "platform/secret_store.hpp"

// The program's entries in the desktop's secret store: each account's
// password or Google refresh token under its address, and the key of the
// mail database. Nothing here is kept in memory or written anywhere else.

inline constexpr std::string_view secret_service = "Quillmere";
// The service name of installations made under the former name.
inline constexpr std::string_view former_secret_service = "Hollowfen";
inline constexpr std::string_view database_key_user = "database-key";

// The account's password or refresh token. Runs on the blocking threads.
// Fails with "Could not read the password from the system keyring: " and the
// store's text, also when there is no entry.
asio::awaitable<std::string> load_password(std::string address,
                                           platform::SecretStore& store = platform::system_secret_store());

// Stores (or replaces) the account's password or refresh token. Fails with
// "Could not save the password in the system keyring: " and the store's text.
asio::awaitable<void> save_password(std::string address, std::string secret,
                                    platform::SecretStore& store = platform::system_secret_store());

// Deletes the account's entry; a missing entry is a failure too. The failure
// is the store's text, unprefixed.
asio::awaitable<void> delete_password(std::string address,
                                      platform::SecretStore& store = platform::system_secret_store());

// The 64-hex-digit key of the database at `path`, made and stored on the
// first start (or when only a plain database exists). Blocking; called once
// at start-up. A key kept under the former service name is moved first.
std::string database_key(const std::filesystem::path& path,
                         platform::SecretStore& store = platform::system_secret_store(),
                         const platform::RandomSource& random = platform::os_random());
