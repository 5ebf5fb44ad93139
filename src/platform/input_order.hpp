#pragma once

// Keeps the user's input to the page in the order it was given.
//
// The engine hands key events to its web process one at a time, each once
// the page has handled the one before, while a pointer press goes to the
// page at once. With the page's main thread busy, a click therefore
// overtook the keys typed just before it: Send sent the text without its
// last words, and the rest of the keys went into the field clicked, or
// nowhere. Here a press that comes while keys may still be on their way to
// the page is held, together with every input event after it, and a marker
// key is sent behind those keys. The engine gives the marker back unhandled
// once the page has handled it, and so every key before it; the held events
// then go to the engine in their order. A click after no typing, or after
// keys the page has already confirmed, is never held.

#include <gtk/gtk.h>

namespace platform {

// Takes the input events of `web_view`'s window through this ordering for as
// long as the view lives (the first call also installs the GDK event
// handler that does it for every such view).
void keep_input_order(GtkWidget* web_view);

// Hands one input event on as the GDK event handler does: held while earlier
// keys are still on their way to the page, otherwise to GTK at once. Main
// thread only; the caller keeps its event. The test driver's synthetic input
// takes this path, so it is ordered like a user's.
void deliver_input(GdkEvent* event);

}  // namespace platform
