#include "app/secrets.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/adopt.hpp"
#include "error/error.hpp"
#include "platform/encoding.hpp"
#include "platform/offload.hpp"
#include "store/store.hpp"

namespace {

const std::string keyring_unusable =
    "Quillmere could not use the system keyring, which holds the key of its mail database: ";

enum class DatabaseFile { absent, plain, encrypted };

// What lies at `path`. Only "no such file" counts as absent: a file that
// exists but cannot be examined must not be taken for a missing one, or a new
// key would be stored in place of the lost one.
DatabaseFile examine(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return DatabaseFile::absent;
    throw Error("Quillmere could not read its mail database: " +
                std::error_code(errno, std::generic_category()).message());
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("Quillmere could not read its mail database: " +
                std::error_code(errno, std::generic_category()).message());
  }
  ::close(fd);
  return store::is_plain(path.string()) ? DatabaseFile::plain : DatabaseFile::encrypted;
}

std::optional<std::string> read_key(platform::SecretStore& store, std::string_view service) {
  try {
    return store.read(service, database_key_user);
  } catch (const Error& e) {
    throw Error(keyring_unusable + e.message());
  }
}

// The public operations below are plain functions that build their job and
// hand it on, rather than coroutines: the jobs then own copies of ordinary
// parameters (g++ 12 mis-copies coroutine parameters captured by lambdas).
template <class T>
asio::awaitable<T> prefixed(asio::awaitable<T> job, std::string prefix) {
  try {
    co_return co_await std::move(job);
  } catch (const Error& e) {
    throw Error(prefix + e.message());
  }
}

template <>
asio::awaitable<void> prefixed(asio::awaitable<void> job, std::string prefix) {
  try {
    co_await std::move(job);
  } catch (const Error& e) {
    throw Error(prefix + e.message());
  }
}

}  // namespace

asio::awaitable<std::string> load_password(std::string address, platform::SecretStore& store) {
  return prefixed(platform::offload([address = std::move(address), &store]() -> std::string {
                    std::optional<std::string> secret = store.read(secret_service, address);
                    if (!secret) throw Error(std::string(platform::no_entry_text));
                    return std::move(*secret);
                  }),
                  "Could not read the password from the system keyring: ");
}

asio::awaitable<void> save_password(std::string address, std::string secret, platform::SecretStore& store) {
  return prefixed(platform::offload([address = std::move(address), secret = std::move(secret), &store] {
                    store.write(secret_service, address, secret);
                  }),
                  "Could not save the password in the system keyring: ");
}

asio::awaitable<void> delete_password(std::string address, platform::SecretStore& store) {
  return platform::offload([address = std::move(address), &store] { store.remove(secret_service, address); });
}

std::string database_key(const std::filesystem::path& path, platform::SecretStore& store,
                         const platform::RandomSource& random) {
  adopt_old_secret(database_key_user, store);

  if (std::optional<std::string> key = read_key(store, secret_service)) return *key;

  if (examine(path) == DatabaseFile::encrypted) {
    // Before telling the user to start afresh: the key may still sit under
    // the former name when moving it failed just now.
    if (std::optional<std::string> former = read_key(store, former_secret_service)) return *former;
    throw Error("The key for the mail database is missing from the system keyring. To start again with an "
                "empty app, delete " +
                path.string() + ".");
  }

  std::array<unsigned char, 32> bytes{};
  random(bytes);
  std::string key;
  lower_hex(bytes, key);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  try {
    store.write(secret_service, database_key_user, key);
  } catch (const Error& e) {
    OPENSSL_cleanse(key.data(), key.size());
    throw Error(keyring_unusable + e.message());
  }
  return key;
}
