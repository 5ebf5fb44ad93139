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
int run(int argc, char** argv);

// The per-user data folder: $XDG_DATA_HOME (when set and not empty) or
// $HOME/.local/share, joined with the application id. None without either.
std::optional<std::filesystem::path> data_dir();

// Whether closing the main window hides it instead of ending the program:
// only while a tray exists and "close_to_tray" is not exactly "off" (a
// missing value or a failed read counts as on).
bool close_hides(const std::optional<std::string>& close_to_tray, bool tray_ready);

}  // namespace app
