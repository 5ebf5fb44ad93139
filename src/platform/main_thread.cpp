/*
 * Runs work on the owner of GLib's default context: directly if the caller owns it, otherwise as
 * an idle source whose destroy notify deletes the queued copy.
 */
#include "platform/main_thread.hpp"

#include <glib.h>

namespace platform {

void run_on_main(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
