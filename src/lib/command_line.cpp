#include "lib/command_line.hpp"

#include <cstdlib>
#include <cstring>

namespace entry {

bool version_requested(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0)) return true;
  }
  return false;
}

void prepare_web_environment() {
  if (std::getenv("WAYLAND_DISPLAY") && !std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"))
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The web view draws without the GPU compositor (platform/web_view.cpp).
  // Saying so before WebKit starts spares it setting up a GPU display it
  // will not use, a third of a second or more at every start.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace entry
