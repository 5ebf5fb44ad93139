#pragma once

// The display server's clock, the one clock both a press and what was on
// screen when it was made can be told in.
//
// The X server stamps every press with its own time in milliseconds. The
// page's events carry the engine's conversion of that stamp, and the page's
// own clock ran 43-49 ms apart from it on a loaded machine, so a layer the
// page draws by itself over what a person aims at (the recipient suggestions)
// cannot tell from its own clock whether a press was made before it was on
// screen. Here each press is told to the page ahead of its event with the
// server's stamp, and the page asks for the server's time once a frame it
// drew is on screen: both are the server's, compared in the server's count.
//
// Only an X display offers this: elsewhere nothing is told and the page's
// question is answered with null, and the page compares in its own clock.

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace platform {

// The display server's time now, read by a round trip to it: every request
// the program made before (its drawing included) has been carried out by
// the time it answers. Nullopt on a display other than X11, or before the
// widget's window exists.
std::optional<guint32> display_time_now(GtkWidget* widget);

// Calls `done` with the display server's time once the window of `web_view`
// has ended a frame begun after the call (a hidden window at once): the
// frames the page drew before it asked are on screen by then, or later.
// Nullopt where display_time_now gives none. Main thread only.
void display_time_after_frame(GtkWidget* web_view, std::function<void(std::optional<guint32>)> done);

// A press as the page learns of it ahead of its event ("press-made"): `time`
// as the display server stamped it, `x` and `y` where it is in the page (its
// CSS pixels, whole), `button` as the page's mouse events number it (0 the
// primary, 1 the middle, 2 the secondary button).
nlohmann::json press_made_json(guint32 time, double x, double y, guint gdk_button);

// The "press-made" payload of a button press on `web_view`; nullopt where
// the display server's clock cannot be read (display_time_now).
std::optional<nlohmann::json> press_made(GtkWidget* web_view, const GdkEventButton& press);

}  // namespace platform
