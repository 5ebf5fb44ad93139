#include "platform/input_order.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/window_keys.hpp"

namespace platform {
namespace {

// A page that stops answering without being found unresponsive holds the
// user's input no longer than this after its last answer. The engine reports
// a web process that leaves one event unanswered for seconds, and the wait
// ends at once then. A busy page that still answers, one event after
// another, holds it as long as the events before it take.
constexpr guint give_up_seconds = 20;

enum class Wait { none, keys, pointer };

struct Order {
  GtkWidget* view = nullptr;
  UnhandledKey unhandled = nullptr;
  PressHandedOn pressed = nullptr;
  // Tells a round trip's answer for this order from one for an order made
  // later at the same address.
  std::uint64_t serial = 0;
  // How many of the events handed to the engine may still wait in its queue
  // of keys, and in its queue of what points, or be on their way to the page
  // or in the page's hands: never fewer than there are. The engine sends one
  // event of a queue at a time, the next once the page has handled it, and
  // merges a move with a move still waiting behind the one on its way.
  std::size_t keys_ahead = 0;
  std::size_t pointer_ahead = 0;
  bool last_pointer_was_move = false;
  // Among the keys ahead, one the page may take as a window-wide shortcut;
  // among the pointer events ahead, a button going down or up.
  bool shortcut_ahead = false;
  bool button_ahead = false;
  // A round trip through the page's thread is on its way, and how many of
  // the events ahead it covers at least (one of each queue's, when any).
  bool probing = false;
  bool probe_covers_key = false;
  bool probe_covers_pointer = false;
  Wait waiting = Wait::none;
  guint timer = 0;
  bool releasing = false;
  std::deque<GdkEvent*> held;
};

std::vector<Order*>& orders() {
  static std::vector<Order*> all;
  return all;
}

Order* live_order(const Order* order, std::uint64_t serial) {
  for (Order* o : orders())
    if (o == order && o->serial == serial) return o;
  return nullptr;
}

bool is_key(GdkEventType type) { return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE; }

bool is_press(GdkEventType type) {
  return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS || type == GDK_TOUCH_BEGIN;
}

bool is_button(GdkEventType type) {
  return type == GDK_BUTTON_PRESS || type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS ||
         type == GDK_BUTTON_RELEASE || type == GDK_TOUCH_BEGIN || type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL;
}

// The engine turns a crossing of the view's edge into a move of its own,
// which goes on at once: it is never held, only counted.
bool is_crossing(GdkEventType type) { return type == GDK_ENTER_NOTIFY || type == GDK_LEAVE_NOTIFY; }

// The events whose order the page sees: keys, and what points.
bool is_ordered_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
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

// Counts an event handed on to GTK, and so to the engine.
void count(Order& order, GdkEventType type) {
  if (is_key(type)) {
    ++order.keys_ahead;
    return;
  }
  if (type == GDK_SCROLL) return;  // the wheel has a queue of its own, which nothing waits for
  const bool move = type == GDK_MOTION_NOTIFY || is_crossing(type);
  // A move merges with a move waiting behind the event on its way: counted
  // once, unless the move before may be the one on its way.
  if (!(move && order.last_pointer_was_move && order.pointer_ahead >= 2)) ++order.pointer_ahead;
  order.last_pointer_was_move = move;
  if (is_button(type)) order.button_ahead = true;
}

void release(Order& order);
void probe(Order& order);
gboolean give_up(gpointer data);

// The page has handled at least the first event of each queue that was
// ahead when the round trip set out.
void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* sent = static_cast<std::pair<Order*, std::uint64_t>*>(data);
  Order* order = live_order(sent->first, sent->second);
  delete sent;
  gboolean ignored = webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  (void)ignored;
  if (!order) return;
  order->probing = false;
  if (order->probe_covers_key && order->keys_ahead > 0 && --order->keys_ahead == 0) order->shortcut_ahead = false;
  if (order->probe_covers_pointer && order->pointer_ahead > 0 && --order->pointer_ahead == 0) {
    order->button_ahead = false;
    order->last_pointer_was_move = false;
  }
  // The page answered: the give-up counts from here.
  if (order->timer) {
    g_source_remove(order->timer);
    order->timer = g_timeout_add_seconds(give_up_seconds, give_up, order);
  }
  release(*order);
  probe(*order);
}

// Sends a round trip through the page's main thread behind the events on
// their way to it: the engine hands the page its input and this request in
// the order they were sent, and sends each queue's next event as soon as
// the page has handled the one before, so the answer comes once the page is
// through with one more event of each queue. The page sees nothing of it:
// asking whether "select all" may run reads the engine's own state, runs no
// script and dispatches no event.
void probe(Order& order) {
  if (order.probing || (order.keys_ahead == 0 && order.pointer_ahead == 0)) return;
  order.probing = true;
  order.probe_covers_key = order.keys_ahead > 0;
  order.probe_covers_pointer = order.pointer_ahead > 0;
  webkit_web_view_can_execute_editing_command(WEBKIT_WEB_VIEW(order.view), WEBKIT_EDITING_COMMAND_SELECT_ALL, nullptr,
                                              on_probe_answered, new std::pair<Order*, std::uint64_t>(&order, order.serial));
}

void stop_waiting(Order& order) {
  order.waiting = Wait::none;
  if (order.timer) g_source_remove(order.timer);
  order.timer = 0;
}

// Forgets what is ahead: the page will never answer for it, or it no longer matters.
void forget_ahead(Order& order) {
  order.keys_ahead = 0;
  order.pointer_ahead = 0;
  order.last_pointer_was_move = false;
  order.shortcut_ahead = false;
  order.button_ahead = false;
}

gboolean give_up(gpointer data) {
  auto& order = *static_cast<Order*>(data);
  order.timer = 0;
  stop_waiting(order);
  forget_ahead(order);
  release(order);
  return G_SOURCE_REMOVE;
}

// What the event has to wait for before it goes on: a click for the keys
// before it, a key for a key that may be a shortcut and for a click.
Wait waits_for(const Order& order, const GdkEvent* event) {
  if (is_press(event->type) && order.keys_ahead > 0) return Wait::keys;
  if (event->type != GDK_KEY_PRESS) return Wait::none;
  if (order.shortcut_ahead) return Wait::keys;
  if (order.button_ahead) return Wait::pointer;
  return Wait::none;
}

// Hands the event to GTK, noting what is then on its way to the page.
void pass_on(Order& order, GdkEvent* event) {
  if (event->type == GDK_KEY_PRESS && may_be_window_shortcut(event->key)) order.shortcut_ahead = true;
  count(order, event->type);
  if (event->type == GDK_BUTTON_PRESS && order.pressed) order.pressed(order.view, event->button);
  gtk_main_do_event(event);
  probe(order);
}

// Hands the held events on in their order; an event that must not overtake
// what went before waits until the page is through with that.
void release(Order& order) {
  if (order.releasing) return;
  order.releasing = true;
  while (!order.held.empty()) {
    GdkEvent* event = order.held.front();
    const Wait wait = waits_for(order, event);
    if (wait != Wait::none) {
      if (order.waiting == Wait::none) order.timer = g_timeout_add_seconds(give_up_seconds, give_up, &order);
      order.waiting = wait;
      probe(order);
      break;
    }
    stop_waiting(order);
    order.held.pop_front();
    pass_on(order, event);
    gdk_event_free(event);
  }
  order.releasing = false;
}

// The engine gives a key back to GTK when the page did not handle it.
gboolean on_key_given_back(GtkWidget* view, GdkEventKey* key, gpointer data) {
  auto& order = *static_cast<Order*>(data);
  if (order.unhandled && may_be_window_shortcut(*key)) order.unhandled(view, *key);
  return FALSE;
}

// The input ahead will never be answered, or no longer matters.
void stop_and_release(Order& order) {
  stop_waiting(order);
  forget_ahead(order);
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
  if (is_crossing(event->type)) {
    Order* order = order_for(event);
    if (order) count(*order, event->type);
    gtk_main_do_event(event);
    if (order) probe(*order);
    return;
  }
  Order* order = is_ordered_input(event) ? order_for(event) : nullptr;
  if (!order) {
    gtk_main_do_event(event);
    return;
  }
  if (!order->held.empty() || waits_for(*order, event) != Wait::none) {
    order->held.push_back(gdk_event_copy(event));
    release(*order);
    return;
  }
  pass_on(*order, event);
}

void keep_input_order(GtkWidget* web_view, UnhandledKey unhandled, PressHandedOn pressed) {
  static const bool installed = [] {
    gdk_event_handler_set([](GdkEvent* event, gpointer) { deliver_input(event); }, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  static std::uint64_t serials = 0;
  auto* order = new Order{};
  order->serial = ++serials;
  order->view = web_view;
  order->unhandled = unhandled;
  order->pressed = pressed;
  orders().push_back(order);
  g_object_set_data_full(G_OBJECT(web_view), "quillmere-input-order", order, forget);
  g_signal_connect_after(web_view, "key-press-event", G_CALLBACK(on_key_given_back), order);
  g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_terminated), order);
  g_signal_connect(web_view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), order);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load), order);
}

}  // namespace platform
