#pragma once

// The key presses the page may take as its window-wide shortcuts, and the
// names its keyboard events give keys.
//
// Inside the mail's frame (a sandboxed document that runs no script) a key
// never reaches the page's window, so the page cannot see a shortcut pressed
// there. The engine gives a key back to GTK when nothing in the page took it
// (no listener prevented it, no default action used it): such a key is handed
// to the page as the event "unhandled-key", which the page takes as a
// shortcut while the focus is in a mail frame. What the frame uses itself
// (the arrow and Page keys that scroll the mail, Ctrl+C copying a selection)
// is taken by the engine and never given back.

#include <gdk/gdk.h>

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace platform {

// Whether the page may take a key press as one of its window-wide
// shortcuts from inside the mail's frame: a key held with Ctrl, Alt or a
// Super, Hyper or Meta key, or Delete, Backspace or Insert; never a modifier
// key pressed alone, nor a key an input method composes with. The input
// after such a key waits until the page has had it (input_order.hpp), so
// keys typed after a shortcut land where the shortcut left the focus. The
// page's table of its shortcuts is checked against this
// (ui/tests/fixtures/window-keys.json).
bool may_be_window_shortcut(const GdkEventKey& key);

// The key as the page's keyboard events name it ("r", "R", "Delete",
// "ArrowDown", "Enter", " "), or empty for a key named nowhere here.
std::string page_key_name(guint keyval);

// The "unhandled-key" event's payload: `key` (page_key_name), and whether
// `ctrl`, `shift`, `alt` and `meta` were held.
nlohmann::json unhandled_key_json(const GdkEventKey& key);

}  // namespace platform
