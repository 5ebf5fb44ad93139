#pragma once

// The application: one GtkApplication ("org.quillmere.app", single instance
// over the session bus), its main window holding the web view, the start-up
// that brings the core up once the event loop is ready, and the exit.

#include <filesystem>
#include <optional>
#include <string>

namespace app {

// Runs the program until it ends; answers the process's exit status.
// Only argv[0] goes to GTK: the program reads its own switches.
// `driver_socket` (entry::take_driver_socket) is served by the test driver
// hook once this process owns the application; a copy that hands over to a
// running one never serves it.
int run(int argc, char** argv, std::optional<int> driver_socket = std::nullopt);

// The per-user data folder: $XDG_DATA_HOME (when set and not empty) or
// $HOME/.local/share, joined with the application id. None without either.
std::optional<std::filesystem::path> data_dir();

// What closing the main window does: it closes (ending the program) when
// "close_to_tray" is exactly "off" or no tray is ready; otherwise it hides,
// and the first time (no "tray_hint_shown" value; a failed read counts as
// none) the user is told once that the program keeps running. A missing
// "close_to_tray" or a failed read counts as on.
enum class CloseAction { close, hide, hide_and_notify };
CloseAction close_decision(const std::optional<std::string>& close_to_tray, bool tray_ready,
                           const std::optional<std::string>& tray_hint_shown);

}  // namespace app
