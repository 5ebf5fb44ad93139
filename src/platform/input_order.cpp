#include "platform/input_order.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/window_keys.hpp"

namespace platform {
namespace {

// The marker: a key no keyboard sends (X key codes start at 8), numbered by
// its event time so that a late one, given back after the wait for it was
// given up, is never taken for the one awaited now.
constexpr guint marker_keyval = GDK_KEY_F35;
constexpr guint16 marker_keycode = 0;

// The pointer's marker: a move to where the pointer stands with one of two
// sets of modifiers, the other one than the page's last report of the
// pointer's target carries (the engine reports a target only when it or the
// modifiers changed).
constexpr guint pointer_marker_mask = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK;
constexpr guint pointer_marker_a = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK;
constexpr guint pointer_marker_b = GDK_CONTROL_MASK | GDK_MOD1_MASK;

// A page that swallows a marker, or stops answering without being found
// unresponsive, holds the user's input no longer than this. The engine
// reports a web process that leaves one event unanswered for seconds, and
// the wait ends at once then.
constexpr guint give_up_seconds = 20;

enum class Wait { none, keys, pointer };

struct Order {
  GtkWidget* view = nullptr;
  UnhandledKey unhandled = nullptr;
  // A key went to the engine since the page last confirmed it had handled
  // every key before; and one of them may be a window-wide shortcut.
  bool keys_sent = false;
  bool shortcut_sent = false;
  // A button went down or up since the page last confirmed it had handled
  // every pointer event before.
  bool pointer_sent = false;
  // Where the pointer stands, in the screen's coordinates.
  double pointer_x = 0;
  double pointer_y = 0;
  // The modifiers of the engine's last report of the pointer's target.
  guint target_modifiers = 0;
  // The marker on its way: a key numbered `marker`, or a pointer move with
  // `pointer_marker` held.
  Wait waiting = Wait::none;
  guint32 marker = 0;
  guint pointer_marker = 0;
  guint timer = 0;
  bool releasing = false;
  std::deque<GdkEvent*> held;
};

std::vector<Order*>& orders() {
  static std::vector<Order*> all;
  return all;
}

bool is_marker(const GdkEventKey& key) { return key.keyval == marker_keyval && key.hardware_keycode == marker_keycode; }

bool is_press(GdkEventType type) {
  return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
}

bool is_button(GdkEventType type) {
  return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS ||
         type == GDK_BUTTON_RELEASE;
}

// The events whose order the page sees: keys, and what points.
bool is_ordered_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      return !is_marker(event->key);
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

GdkWindow* window_of(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  return gtk_widget_get_realized(top) ? gtk_widget_get_window(top) : nullptr;
}

Order* order_for(const GdkEvent* event) {
  if (!event->any.window) return nullptr;
  GdkWindow* top = gdk_window_get_toplevel(event->any.window);
  for (Order* order : orders())
    if (window_of(order->view) == top) return order;
  return nullptr;
}

void stop_waiting(Order& order) {
  order.waiting = Wait::none;
  if (order.timer) g_source_remove(order.timer);
  order.timer = 0;
}

void release(Order& order);

gboolean give_up(gpointer data) {
  auto& order = *static_cast<Order*>(data);
  order.timer = 0;
  stop_waiting(order);
  release(order);
  return G_SOURCE_REMOVE;
}

void start_waiting(Order& order, Wait wait) {
  order.waiting = wait;
  order.timer = g_timeout_add_seconds(give_up_seconds, give_up, &order);
}

// Sends the key marker behind the keys already on their way. Straight to the
// view: the keys went there too, and the window's shortcuts never see it.
void send_key_marker(Order& order) {
  GdkWindow* window = window_of(order.view);
  order.keys_sent = false;
  order.shortcut_sent = false;
  if (!window || !gtk_widget_get_realized(order.view)) return;  // not shown: no key can be on its way
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.time = ++order.marker;
  event->key.keyval = marker_keyval;
  event->key.hardware_keycode = marker_keycode;
  event->key.string = g_strdup("");
  gdk_event_set_device(event,
                       gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(order.view))));
  start_waiting(order, Wait::keys);
  gtk_widget_event(order.view, event);
  gdk_event_free(event);
}

// Sends the pointer marker behind the pointer events already on their way:
// a move to where the pointer stands, straight to the view.
void send_pointer_marker(Order& order) {
  order.pointer_sent = false;
  GdkWindow* window = gtk_widget_get_realized(order.view) ? gtk_widget_get_window(order.view) : nullptr;
  if (!window) return;  // not shown: no click can be on its way
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = order.pointer_x - origin_x;
  event->motion.y = order.pointer_y - origin_y;
  event->motion.x_root = order.pointer_x;
  event->motion.y_root = order.pointer_y;
  order.pointer_marker =
      (order.target_modifiers & pointer_marker_mask) == pointer_marker_a ? pointer_marker_b : pointer_marker_a;
  event->motion.state = static_cast<GdkModifierType>(order.pointer_marker);
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(order.view))));
  start_waiting(order, Wait::pointer);
  gtk_widget_event(order.view, event);
  gdk_event_free(event);
}

// What the event has to wait for before it goes on: a click for the keys
// before it, a key for a key that may be a shortcut and for a click.
Wait waits_for(const Order& order, const GdkEvent* event) {
  if (is_press(event->type) && order.keys_sent) return Wait::keys;
  if (event->type != GDK_KEY_PRESS) return Wait::none;
  if (order.shortcut_sent) return Wait::keys;
  if (order.pointer_sent) return Wait::pointer;
  return Wait::none;
}

// Hands the event to GTK, noting what is then on its way to the page.
void pass_on(Order& order, GdkEvent* event) {
  if (event->type == GDK_KEY_PRESS) {
    order.keys_sent = true;
    if (may_be_window_shortcut(event->key)) order.shortcut_sent = true;
  }
  if (is_button(event->type)) order.pointer_sent = true;
  gdouble x = 0, y = 0;
  if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE && gdk_event_get_root_coords(event, &x, &y)) {
    order.pointer_x = x;
    order.pointer_y = y;
  }
  gtk_main_do_event(event);
}

// Hands the held events on in their order; an event that must not overtake
// what went before waits again for a marker sent behind that.
void release(Order& order) {
  if (order.releasing) return;
  order.releasing = true;
  while (order.waiting == Wait::none && !order.held.empty()) {
    GdkEvent* event = order.held.front();
    const Wait wait = waits_for(order, event);
    if (wait == Wait::keys) {
      send_key_marker(order);
      continue;
    }
    if (wait == Wait::pointer) {
      send_pointer_marker(order);
      continue;
    }
    order.held.pop_front();
    pass_on(order, event);
    gdk_event_free(event);
  }
  order.releasing = false;
}

// The engine gives a key back to GTK when the page did not handle it: for
// the marker, once the page is through with every key before it.
gboolean on_key_given_back(GtkWidget* view, GdkEventKey* key, gpointer data) {
  auto& order = *static_cast<Order*>(data);
  if (!is_marker(*key)) {
    if (order.unhandled && may_be_window_shortcut(*key)) order.unhandled(view, *key);
    return FALSE;
  }
  if (order.waiting == Wait::keys && key->time == order.marker) {
    stop_waiting(order);
    release(order);
  }
  return TRUE;  // the marker is no one else's business
}

// The engine reports the pointer's target once the page has handled a move:
// for the marker, once it is through with every pointer event before it.
void on_target_changed(WebKitWebView*, WebKitHitTestResult*, guint modifiers, gpointer data) {
  auto& order = *static_cast<Order*>(data);
  order.target_modifiers = modifiers;
  if (order.waiting == Wait::pointer && (modifiers & pointer_marker_mask) == order.pointer_marker) {
    stop_waiting(order);
    release(order);
  }
}

// The keys before the marker will never be answered, or no longer matter.
void stop_and_release(Order& order) {
  if (order.waiting == Wait::none) return;
  stop_waiting(order);
  release(order);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  stop_and_release(*static_cast<Order*>(data));
}

void on_responsive(GObject* view, GParamSpec*, gpointer data) {
  if (!webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) stop_and_release(*static_cast<Order*>(data));
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) stop_and_release(*static_cast<Order*>(data));
}

void forget(gpointer data) {
  auto* order = static_cast<Order*>(data);
  auto& all = orders();
  all.erase(std::remove(all.begin(), all.end(), order), all.end());
  if (order->timer) g_source_remove(order->timer);
  for (GdkEvent* event : order->held) gdk_event_free(event);
  delete order;
}

}  // namespace

void deliver_input(GdkEvent* event) {
  Order* order = is_ordered_input(event) ? order_for(event) : nullptr;
  if (!order) {
    gtk_main_do_event(event);
    return;
  }
  if (order->waiting != Wait::none || !order->held.empty() || waits_for(*order, event) != Wait::none) {
    order->held.push_back(gdk_event_copy(event));
    release(*order);
    return;
  }
  pass_on(*order, event);
}

void keep_input_order(GtkWidget* web_view, UnhandledKey unhandled) {
  static const bool installed = [] {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { deliver_input(event); }, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  auto* order = new Order{};
  order->view = web_view;
  order->unhandled = unhandled;
  orders().push_back(order);
  g_object_set_data_full(G_OBJECT(web_view), "quillmere-input-order", order, forget);
  g_signal_connect_after(web_view, "key-press-event", G_CALLBACK(on_key_given_back), order);
  g_signal_connect(web_view, "mouse-target-changed", G_CALLBACK(on_target_changed), order);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_terminated), order);
  g_signal_connect(web_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), order);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load), order);
}

}  // namespace platform
