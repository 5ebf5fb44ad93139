#include "support/x_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

// The program makes and drops windows while a test walks the tree, so a
// window found a moment ago may be gone by the next request. Xlib's own
// handler ends the whole test process on that BadWindow; here the request
// just fails, and the caller reads that as "not there".
int ignore_error(Display*, XErrorEvent*) { return 0; }

Display* open_display() {
  XSetErrorHandler(ignore_error);
  return XOpenDisplay(nullptr);
}

// Whether the window is an XEmbed client (a tray icon waiting for a tray,
// which carries the program's title too), not a window of its own.
bool embedded(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
  if (XGetWindowProperty(display, window, info, 0, 2, False, AnyPropertyType, &type, &format, &items, &after, &data) !=
      Success)
    return false;
  if (data) XFree(data);
  return type != None;
}

// The child of the root window with that title, or 0.
Window find(Display* display, const std::string& title) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name && !embedded(display, children[i])) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

WindowState window_state(const std::string& title) {
  Display* display = open_display();
  if (!display) return WindowState::missing;
  WindowState state = WindowState::missing;
  if (Window w = find(display, title)) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, w, &attributes))
      state = attributes.map_state == IsViewable ? WindowState::viewable : WindowState::unmapped;
  }
  XCloseDisplay(display);
  return state;
}

unsigned long window_id(const std::string& title) {
  Display* display = open_display();
  if (!display) return 0;
  const Window w = find(display, title);
  XCloseDisplay(display);
  return w;
}

bool wait_for_window(const std::string& title, WindowState state) {
  for (int i = 0; i < 1200; ++i) {
    if (window_state(title) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool close_window(const std::string& title) {
  Display* display = open_display();
  if (!display) return false;
  const Window w = find(display, title);
  if (w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return w != 0;
}

XEmbedTraySelection::XEmbedTraySelection() {
  Display* display = open_display();
  if (!display) throw std::runtime_error("no X display");
  const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False), owner, CurrentTime);
  XSync(display, False);
  display_ = display;
}

XEmbedTraySelection::~XEmbedTraySelection() {
  // Closing the connection destroys the window, which gives up the selection.
  auto* display = static_cast<Display*>(display_);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace testing_support
