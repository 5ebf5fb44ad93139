#pragma once

#include <string>

namespace testing_support {

// A top-level window of the program under test on the test's X server
// (VirtualDisplay), found by its title. No window manager is needed.
enum class WindowState { missing, unmapped, viewable };
WindowState window_state(const std::string& title);

// Waits until the window is in `state` (a safety bound of 60 s).
bool wait_for_window(const std::string& title, WindowState state);

// Asks the window to close the way a window manager's close button does
// (WM_DELETE_WINDOW); false when there is no such window.
bool close_window(const std::string& title);

}  // namespace testing_support
