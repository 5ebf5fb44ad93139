#include "platform/display_clock.hpp"

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace platform {
namespace {

// One wait for the end of a frame. Deleted when its handler is disconnected,
// also by the frame clock's end (the window went away: `done` is never
// called, and whoever it answers learns that when it is dropped).
struct FrameWait {
  gulong handler = 0;
  GWeakRef view;
  std::function<void(std::optional<guint32>)> done;
};

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* wait = static_cast<FrameWait*>(data);
  auto done = std::move(wait->done);
  auto* view = static_cast<GtkWidget*>(g_weak_ref_get(&wait->view));
  g_signal_handler_disconnect(clock, wait->handler);  // deletes `wait`
  const std::optional<guint32> time = view ? display_time_now(view) : std::nullopt;
  if (view) g_object_unref(view);
  done(time);
}

// The page's mouse events number the buttons 0 (primary), 1 (middle), 2
// (secondary), 3 (back) and 4 (forward); X numbers them 1, 2, 3, 8 and 9
// (4 to 7 are the wheel's).
int page_button(guint gdk_button) {
  const int button = static_cast<int>(gdk_button);
  return button >= 8 ? button - 5 : button - 1;
}

// The X window of the widget's toplevel; null before it exists, or on
// another display.
GdkWindow* x11_window_of(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_realized(top) ? gtk_widget_get_window(top) : nullptr;
  return window && GDK_IS_X11_WINDOW(window) ? window : nullptr;
}

}  // namespace

std::optional<guint32> display_time_now(GtkWidget* widget) {
  GdkWindow* window = x11_window_of(widget);
  if (!window) return std::nullopt;
  return gdk_x11_get_server_time(window);
}

void display_time_after_frame(GtkWidget* web_view, std::function<void(std::optional<guint32>)> done) {
  GtkWidget* top = gtk_widget_get_toplevel(web_view);
  GdkFrameClock* clock = gtk_widget_get_mapped(top) ? gtk_widget_get_frame_clock(top) : nullptr;
  if (!clock || !x11_window_of(web_view)) {
    done(display_time_now(web_view));
    return;
  }
  auto* wait = new FrameWait{};
  g_weak_ref_init(&wait->view, web_view);
  wait->done = std::move(done);
  wait->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(on_after_paint), wait,
                                        [](gpointer data, GClosure*) {
                                          auto* w = static_cast<FrameWait*>(data);
                                          g_weak_ref_clear(&w->view);
                                          delete w;
                                        },
                                        GConnectFlags(0));
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
}

nlohmann::json press_made_json(guint32 time, double x, double y, guint gdk_button) {
  return {{"time", time},
          {"x", static_cast<long>(std::floor(x))},
          {"y", static_cast<long>(std::floor(y))},
          {"button", page_button(gdk_button)}};
}

std::optional<nlohmann::json> press_made(GtkWidget* web_view, const GdkEventButton& press) {
  GdkWindow* window = x11_window_of(web_view);
  if (!window) return std::nullopt;
  GtkWidget* top = gtk_widget_get_toplevel(web_view);
  // Where the view's corner is on the screen: the press's place there, less
  // that, is its place in the view, and the page's pixels are the view's
  // divided by its zoom.
  gint origin_x = 0, origin_y = 0, in_x = 0, in_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  if (!gtk_widget_translate_coordinates(web_view, top, 0, 0, &in_x, &in_y)) return std::nullopt;
  double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(web_view));
  if (!(zoom > 0)) zoom = 1;
  return press_made_json(press.time, (press.x_root - origin_x - in_x) / zoom, (press.y_root - origin_y - in_y) / zoom,
                         press.button);
}

}  // namespace platform
