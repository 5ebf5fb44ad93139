#pragma once

// Keeps the user's input to the page in the order it was given.
//
// The engine hands key events to its web process one at a time, each once
// the page has handled the one before, and pointer events the same way on a
// queue of their own; the two queues do not wait for each other. With the
// page's main thread busy, a click therefore overtook the keys typed just
// before it (Send sent the text without its last words, and the rest of the
// keys went into the field clicked, or nowhere), and a key typed just after a
// click overtook the click: the engine sends a press only once the page has
// answered the pointer's move before it, which a busy page answers late
// (a first digit of a server name went into the address field left behind).
//
// Here an event that must not overtake what went before is held, together
// with every input event after it, and a marker is sent behind what went
// before; once the page is through with the marker, it is through with
// everything before it, and the held events go to the engine in their order.
// - A click after keys: the marker is a key (F35 with key code 0, which no
//   keyboard sends), which the engine gives back unhandled.
// - A key after a key the page may take as a window-wide shortcut
//   (window_keys.hpp): the same key marker. A shortcut pressed inside the
//   mail's frame reaches the page only when the engine gives it back, and the
//   keys after it must not reach the frame before the shortcut has moved the
//   focus.
// - A key after a click: the marker is a move of the pointer to where it
//   stands, with modifiers no hand holds while moving it (Ctrl, Alt and
//   maybe Shift), which the engine reports as a change of the pointer's
//   target once the page has handled it.
// A click after no typing, and a key after other keys, are never held.

#include <gtk/gtk.h>

namespace platform {

// Called with each key press the engine gives back unhandled that the page
// may take as a window-wide shortcut (window_keys.hpp), before any input
// after it goes on.
using UnhandledKey = void (*)(GtkWidget* web_view, const GdkEventKey& key);

// Takes the input events of `web_view`'s window through this ordering for as
// long as the view lives (the first call also installs the GDK event
// handler that does it for every such view).
void keep_input_order(GtkWidget* web_view, UnhandledKey unhandled = nullptr);

// Hands one input event on as the GDK event handler does: held while earlier
// input is still on its way to the page, otherwise to GTK at once. Main
// thread only; the caller keeps its event. The test driver's synthetic input
// takes this path, so it is ordered like a user's.
void deliver_input(GdkEvent* event);

}  // namespace platform
