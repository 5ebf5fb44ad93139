#pragma once

// The test driver hook: a test that started the program controls it over a
// socket it handed down (entry::take_driver_socket). Nothing else turns the
// hook on: no setting, no page and no later start of the program.
//
// One JSON object per line each way. Every request has an "id", echoed in its
// answer, and a "cmd":
//   eval      {"body"}: the body of an async function run in the app's top
//             page; answers {"value"}, the function's JSON value.
//   click     {"x", "y"}: a left click at view coordinates, delivered to the
//             view as pointer events (the page sees trusted input).
//   keys      {"text"} or {"key"}: typed text, or one key with modifiers
//             ("Escape", "Control+Return"), delivered as key events.
//   snapshot  {}: answers {"png"}, the view's visible part as Base64 PNG.
//   trust     {"host", "certificate", "ca_file"}: the page may load from
//             `host` while it presents `certificate` (PEM), and the one-click
//             unsubscribe request trusts `ca_file` and may reach loopback
//             addresses.
// An answer is {"id", "ok": true, ...} or {"id", "ok": false, "error"}.
// Requests are read and answered on the main loop; input events are queued
// to the page in the order they were asked for.

#include <gtk/gtk.h>

namespace app {

// Serves the driver on `fd` for as long as the other end keeps it open; the
// descriptor is closed then. `web_view` must outlive the program's main loop.
void serve_driver(int fd, GtkWidget* web_view);

}  // namespace app
