#pragma once

#include <functional>

namespace platform {

// Runs `work` on the thread that owns GLib's default main context (the GTK
// event loop): at once when called there, otherwise queued to it. GTK and
// WebKit may only be called from that thread.
void run_on_main(std::function<void()> work);

}  // namespace platform
