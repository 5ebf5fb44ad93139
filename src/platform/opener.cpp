#include "platform/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "error/error.hpp"
#include "platform/gl_driver.hpp"

namespace platform {

void GioOpener::open_uri(const std::string& uri) {
  std::unique_ptr<GAppLaunchContext, decltype(&g_object_unref)> context(g_app_launch_context_new(), &g_object_unref);
  for (const std::string& name : own_gl_variables()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw Error::opener_error(text);
  }
}

void GioOpener::open_file(const std::string& path) {
  // A file: URI made by GIO from the path, so no character of the name is
  // read as anything but part of the name.
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), &g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
  open_uri(uri.get());
}

}  // namespace platform
