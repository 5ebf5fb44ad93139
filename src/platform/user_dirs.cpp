#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <optional>

#include "error/error.hpp"

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path base(const char* variable, const char* under_home) {
  if (auto dir = absolute_env(variable)) return *dir;
  if (auto home = absolute_env("HOME")) return *home / under_home;
  throw Error("Could not find the home folder: neither " + std::string(variable) + " nor HOME is set.");
}

}  // namespace

std::filesystem::path data_dir() { return base("XDG_DATA_HOME", ".local/share") / app_id; }
std::filesystem::path cache_dir() { return base("XDG_CACHE_HOME", ".cache") / app_id; }
std::filesystem::path runtime_dir() {
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return *dir / app_id;
  return cache_dir();
}

}  // namespace platform
