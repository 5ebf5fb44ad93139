#include "support/x_window.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>

namespace testing_support {
namespace {

struct XLib {
  void* handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F get(const char* name) const {
    return handle ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
  }
  decltype(&XOpenDisplay) open = get<decltype(&XOpenDisplay)>("XOpenDisplay");
  decltype(&XCloseDisplay) close = get<decltype(&XCloseDisplay)>("XCloseDisplay");
  decltype(&XInternAtom) atom = get<decltype(&XInternAtom)>("XInternAtom");
  decltype(&XQueryTree) tree = get<decltype(&XQueryTree)>("XQueryTree");
  decltype(&XFetchName) name = get<decltype(&XFetchName)>("XFetchName");
  decltype(&XFree) free = get<decltype(&XFree)>("XFree");
  decltype(&XSendEvent) send = get<decltype(&XSendEvent)>("XSendEvent");
  decltype(&XFlush) flush = get<decltype(&XFlush)>("XFlush");
  bool ready() const { return open && close && atom && tree && name && free && send && flush; }
};

Window find(const XLib& x, Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (x.name(display, window, &name) && name) {
    const bool match = title == name;
    x.free(name);
    if (match) return window;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (x.tree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = find(x, display, children[i], title);
    if (children) x.free(children);
  }
  return found;
}

}  // namespace

bool request_window_close(const std::string& title) {
  static const XLib x;
  if (!x.ready()) return false;
  Display* display = x.open(nullptr);
  if (!display) return false;
  const Window window = find(x, display, DefaultRootWindow(display), title);
  if (window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.atom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    x.send(display, window, False, NoEventMask, &event);
    x.flush(display);
  }
  x.close(display);
  return window != 0;
}

}  // namespace testing_support
