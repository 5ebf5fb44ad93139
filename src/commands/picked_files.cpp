/*
 * Links the desktop's open dialog to the store's record of picked paths. pick_attachments filters
 * what the user chose and records it, and open_picked_file opens a path only if that record holds
 * it.
 */
#include "commands/picked_files.hpp"

#include <filesystem>
#include <system_error>

#include "commands/attachments.hpp"
#include "db/rules_signatures.hpp"
#include "error/error.hpp"

namespace commands {
asio::awaitable<std::vector<std::string>> pick_attachments(AppState& state, desktop::FileDialogs& dialogs) {
  std::vector<std::string> chosen = co_await dialogs.pick_files();
  std::vector<std::string> paths;
  for (std::string& path : chosen)
    if (!path.empty() && !has_control_character(path)) paths.push_back(std::move(path));
  {
    // The lock is taken only after the dialog has closed, and every kept path is recorded under
    // that one lock.
    db::Guard guard = db::lock(state);
    for (const std::string& path : paths) db::remember_picked(*guard, path);
  }
  co_return paths;
}

void open_picked_file(AppState& state, desktop::Opener& opener, std::string_view path) {
  // The same sentence is used as for an unpicked path.
  refuse_control_characters(path, "Only files you attached can be opened.");
  {
    db::Guard guard = db::lock(state);
    if (!db::was_picked(*guard, path)) throw Error("Only files you attached can be opened.");
  }
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be checked counts as missing.
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    throw Error("That file is no longer where it was when you attached it.");
  try {
    opener.open_file(std::string(path));
  } catch (const Error& e) {
    throw Error("No program on this computer opens that file: " + e.message());
  }
}

}  // namespace commands
