#include "platform/gl_driver.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

bool set_gdk_gl = false;

}  // namespace

// With compositing off, this process only copies the bitmaps the web process
// has drawn, with cairo; yet WebKit opens an EGL display here when the page
// is first loaded. That loads the GL driver (Mesa's links LLVM): about 50 MB
// resident and some 100 ms of the main thread while the web process starts.
//
// GLVND reads its list of vendor libraries once, at the first EGL call. Making
// that call now with the list pointed at nothing leaves this process without a
// vendor, so WebKit's display here fails and it draws as it would anyway; the
// variable is put back at once, so the web process, which cannot run without
// its display, finds the driver as usual. An EGL that is not GLVND ignores the
// variable and nothing changes.
//
// GTK, for its part, looks for GL-capable visuals through GLX when it opens an
// X display (unless an earlier GTK program on that display has left its
// choice on the root window); the window here draws with cairo only, so GTK's
// GL is switched off, for the web engine's processes too, which draw without
// GTK's GL; the programs opened for the user do not inherit that.
void keep_gl_driver_out_of_this_process() {
  if (!std::getenv("GDK_GL")) {
    ::setenv("GDK_GL", "disable", 1);
    set_gdk_gl = true;
  }
  constexpr const char* vendor_files = "__EGL_VENDOR_LIBRARY_FILENAMES";
  // Kept loaded for the life of the process, or the list would be read again.
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_GLOBAL);
  if (!egl) return;
  using QueryString = const char* (*)(void* display, int name);
  auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
  if (!query) return;
  constexpr int egl_extensions = 0x3055;
  const char* before = std::getenv(vendor_files);
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv(vendor_files, "/nonexistent/quillmere-no-gl-vendor.json", 1);
  query(nullptr, egl_extensions);  // EGL_NO_DISPLAY: the client extensions, which loads the vendors
  if (saved)
    ::setenv(vendor_files, saved->c_str(), 1);
  else
    ::unsetenv(vendor_files);
}

std::vector<std::string> own_gl_variables() {
  if (set_gdk_gl) return {"GDK_GL"};
  return {};
}

}  // namespace platform
