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
// with every input event after it, until the page is through with what went
// before: a click until the page has had the keys before it, a key until it
// has had a key before it that it may take as a window-wide shortcut
// (window_keys.hpp: pressed inside the mail's frame, such a key reaches the
// page only when the engine gives it back, and the keys after it must not
// reach the frame before the shortcut has moved the focus), and a key until
// it has had the click before it.
//
// How far the page is: the engine sends the page its events and a request of
// ours in the order they were made, and a queue's next event as soon as the
// page has handled the one before; so the answer to a round trip through the
// page's main thread comes once the page is through with at least one more
// event of each queue. Counting the events handed to the engine (a move
// merged as the engine merges it, a crossing of the view's edge as the move
// the engine makes of it) bounds how many round trips are left; one is on its
// way whenever any may be. The round trip asks whether "select all" may run,
// which reads the engine's own state: the page receives nothing, no script
// runs, and nothing the engine merges, drops or reorders can stand in its way.
// A click after no typing, and a key after other keys, are never held.

#include <gtk/gtk.h>

namespace platform {

// Called with each key press the engine gives back unhandled that the page
// may take as a window-wide shortcut (window_keys.hpp), before any input
// after it goes on.
using UnhandledKey = void (*)(GtkWidget* web_view, const GdkEventKey& key);

// Called with each button press just before it is handed on to the engine:
// whatever it sends the page then reaches the page before the press does
// (the engine sends the page a press after what was sent before it).
using PressHandedOn = void (*)(GtkWidget* web_view, const GdkEventButton& press);

// Takes the input events of `web_view`'s window through this ordering for as
// long as the view lives (the first call also installs the GDK event
// handler that does it for every such view).
void keep_input_order(GtkWidget* web_view, UnhandledKey unhandled = nullptr, PressHandedOn pressed = nullptr);

// Hands one input event on as the GDK event handler does: held while earlier
// input is still on its way to the page, otherwise to GTK at once. Main
// thread only; the caller keeps its event. The test driver's synthetic input
// takes this path, so it is ordered like a user's.
void deliver_input(GdkEvent* event);

}  // namespace platform
