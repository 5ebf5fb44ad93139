#pragma once

#include <string>

namespace testing_support {

// Asks the top-level window titled `title` on the X display of DISPLAY to
// close, as a window manager's close button does (WM_DELETE_WINDOW). False
// when there is no such window or no display. libX11 is loaded at run time:
// the program under test links it through GTK, the tests do not.
bool request_window_close(const std::string& title);

}  // namespace testing_support
