#pragma once

#include <string>

namespace testing_support {

// A top-level window of the program under test on the test's X server
// (VirtualDisplay), found by its title (a tray icon waiting to be embedded,
// which carries the same title, is not one). No window manager is needed.
enum class WindowState { missing, unmapped, viewable };
WindowState window_state(const std::string& title);
// The window's X id, 0 when there is none.
unsigned long window_id(const std::string& title);

// Waits until the window is in `state` (a safety bound of 120 s).
bool wait_for_window(const std::string& title, WindowState state);

// Asks the window to close the way a window manager's close button does
// (WM_DELETE_WINDOW); false when there is no such window.
bool close_window(const std::string& title);

// An XEmbed system tray, as far as its presence goes: owns the tray
// selection of screen 0 (_NET_SYSTEM_TRAY_S0) from construction to
// destruction.
class XEmbedTraySelection {
 public:
  XEmbedTraySelection();
  ~XEmbedTraySelection();
  XEmbedTraySelection(const XEmbedTraySelection&) = delete;
  XEmbedTraySelection& operator=(const XEmbedTraySelection&) = delete;

 private:
  void* display_ = nullptr;
};

}  // namespace testing_support
