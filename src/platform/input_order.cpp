#include "platform/input_order.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace platform {
namespace {

// The marker: a key no keyboard sends (X key codes start at 8), numbered by
// its event time so that a late one, given back after the wait for it was
// given up, is never taken for the one awaited now.
constexpr guint marker_keyval = GDK_KEY_F35;
constexpr guint16 marker_keycode = 0;

// A page that swallows the marker, or stops answering without being found
// unresponsive, holds the user's clicks no longer than this. The engine
// reports a web process that leaves one event unanswered for seconds, and
// the wait ends at once then.
constexpr guint give_up_seconds = 20;

struct Order {
  GtkWidget* view = nullptr;
  // A key went to the engine since the page last confirmed it had handled
  // every key before.
  bool keys_sent = false;
  // A marker is on its way; its number.
  bool waiting = false;
  guint32 marker = 0;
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
  order.waiting = false;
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

// Sends the marker behind the keys already on their way. Straight to the
// view: the keys went there too, and the window's shortcuts never see it.
void send_marker(Order& order) {
  GdkWindow* window = window_of(order.view);
  order.keys_sent = false;
  if (!window || !gtk_widget_get_realized(order.view)) return;  // not shown: no key can be on its way
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.time = ++order.marker;
  event->key.keyval = marker_keyval;
  event->key.hardware_keycode = marker_keycode;
  event->key.string = g_strdup("");
  gdk_event_set_device(event,
                       gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(order.view))));
  order.waiting = true;
  order.timer = g_timeout_add_seconds(give_up_seconds, give_up, &order);
  gtk_widget_event(order.view, event);
  gdk_event_free(event);
}

// Hands the held events on in their order; a press that follows keys waits
// again for a marker sent behind them.
void release(Order& order) {
  if (order.releasing) return;
  order.releasing = true;
  while (!order.waiting && !order.held.empty()) {
    GdkEvent* event = order.held.front();
    if (is_press(event->type) && order.keys_sent) {
      send_marker(order);
      continue;
    }
    order.held.pop_front();
    if (event->type == GDK_KEY_PRESS) order.keys_sent = true;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  order.releasing = false;
}

// The engine gives a key back to GTK when the page did not handle it: for
// the marker, once the page is through with every key before it.
gboolean on_key_given_back(GtkWidget*, GdkEventKey* key, gpointer data) {
  if (!is_marker(*key)) return FALSE;
  auto& order = *static_cast<Order*>(data);
  if (order.waiting && key->time == order.marker) {
    stop_waiting(order);
    release(order);
  }
  return TRUE;  // the marker is no one else's business
}

// The keys before the marker will never be answered, or no longer matter.
void stop_and_release(Order& order) {
  if (!order.waiting) return;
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
  if (order->waiting || !order->held.empty() || (is_press(event->type) && order->keys_sent)) {
    order->held.push_back(gdk_event_copy(event));
    release(*order);
    return;
  }
  if (event->type == GDK_KEY_PRESS) order->keys_sent = true;
  gtk_main_do_event(event);
}

void keep_input_order(GtkWidget* web_view) {
  static const bool installed = [] {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { deliver_input(event); }, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  auto* order = new Order{};
  order->view = web_view;
  orders().push_back(order);
  g_object_set_data_full(G_OBJECT(web_view), "quillmere-input-order", order, forget);
  g_signal_connect_after(web_view, "key-press-event", G_CALLBACK(on_key_given_back), order);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_terminated), order);
  g_signal_connect(web_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), order);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load), order);
}

}  // namespace platform
