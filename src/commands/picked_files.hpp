#pragma once

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "desktop/desktop.hpp"

// Files enter the program only through the desktop's open dialog; the paths
// picked there are remembered, and only those can be opened from the page
// or attached to outgoing mail.
namespace commands {

// Shows the open dialog and remembers every chosen path, in order. [] when
// cancelled. A path holding a control character is left out: the page could
// not hand it back intact.
asio::awaitable<std::vector<std::string>> pick_attachments(AppState& state, desktop::FileDialogs& dialogs);

// Opens a remembered path with the default program.
void open_picked_file(AppState& state, desktop::Opener& opener, std::string_view path);

}  // namespace commands
