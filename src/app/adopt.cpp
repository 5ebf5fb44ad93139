#include "app/adopt.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/secrets.hpp"
#include "error/error.hpp"

namespace {

constexpr const char* former_dir_name = "org.hollowfen.app";
constexpr const char* former_db_name = "hollowfen.db";
constexpr const char* db_name = "quillmere.db";

enum class Presence { absent, present, unknown };

Presence presence(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return Presence::present;
  return errno == ENOENT ? Presence::absent : Presence::unknown;
}

}  // namespace

void adopt_old_data(const std::filesystem::path& data_dir) {
  std::filesystem::path parent = data_dir.parent_path();
  if (parent.empty() || parent == data_dir) return;
  std::filesystem::path former = parent / former_dir_name;

  // Only a database that is certainly not there may be replaced: a
  // directory whose state cannot be read may well hold one.
  if (presence(data_dir / db_name) != Presence::absent) return;
  if (presence(former / former_db_name) != Presence::present) return;

  std::error_code ignored;
  std::filesystem::remove_all(data_dir, ignored);  // leftovers only; never follows links
  if (::rename(former.c_str(), data_dir.c_str()) != 0) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path from = data_dir / (std::string(former_db_name) + suffix);
    std::filesystem::path to = data_dir / (std::string(db_name) + suffix);
    ::rename(from.c_str(), to.c_str());  // a missing companion is normal
  }
}

void adopt_old_secret(std::string_view user, platform::SecretStore& store) {
  try {
    if (store.read(secret_service, user)) return;
    std::optional<std::string> former = store.read(former_secret_service, user);
    if (!former) return;
    store.write(secret_service, user, *former);
  } catch (const Error&) {
    return;  // a locked or unavailable store: the next start tries again
  }
  try {
    store.remove(former_secret_service, user);
  } catch (const Error&) {
    // Both entries now hold the secret; the current one wins from now on.
  }
}
