#include "lib/driver.hpp"

#include <cairo.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "commands/unsubscribe.hpp"
#include "platform/input_order.hpp"

namespace app {
namespace {

using nlohmann::json;

struct Driver {
  int fd = -1;
  GtkWidget* view = nullptr;
  std::string input;
  // Event times in milliseconds, on the clock the X server stamps its events
  // with (the page reads when each was made from them): never back in time.
  guint32 clock = 0;
  // When the last click ended. The next one waits until it would no longer
  // count as a second click of a double click.
  guint32 last_click = 0;
};
using DriverPtr = std::shared_ptr<Driver>;

void send_answer(Driver& driver, const json& answer) {
  if (driver.fd < 0) return;
  const std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(driver.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the driver went away; the read side sees it and closes
    sent += static_cast<std::size_t>(n);
  }
}

json success(const json& id) { return json{{"id", id}, {"ok", true}}; }
json failure(const json& id, const std::string& error) { return json{{"id", id}, {"ok", false}, {"error", error}}; }

guint32 now_ms() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }

guint32 tick(Driver& driver, guint32 step) {
  driver.clock = std::max(now_ms(), driver.clock + step);
  return driver.clock;
}

GdkSeat* seat_of(GtkWidget* widget) { return gdk_display_get_default_seat(gtk_widget_get_display(widget)); }

// Without a window manager the window is never told it has the focus; the
// view and its page then count as inactive and show no caret. A focus change
// is what a window manager's activation delivers.
void take_focus(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (GTK_IS_WINDOW(top) && !gtk_window_is_active(GTK_WINDOW(top)) && gtk_widget_get_window(top)) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat_of(view)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  if (!gtk_widget_has_focus(view)) gtk_widget_grab_focus(view);
}

void pointer_event(Driver& driver, GdkEventType type, double x, double y, guint32 time) {
  GdkWindow* window = gtk_widget_get_window(driver.view);
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(type);
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.time = time;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = origin_x + x;
    event->motion.y_root = origin_y + y;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = time;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  }
  gdk_event_set_device(event, gdk_seat_get_pointer(seat_of(driver.view)));
  platform::deliver_input(event);
  gdk_event_free(event);
}

// A click at a point of the view, made now, or `made_earlier` milliseconds
// ago: as a click that waited that long on its way to the page (its events
// carry the time it was made).
void click(Driver& driver, double x, double y, guint32 made_earlier = 0) {
  take_focus(driver.view);
  const guint32 time = tick(driver, 1);
  const guint32 made = time - std::min(made_earlier, time);
  pointer_event(driver, GDK_MOTION_NOTIFY, x, y, made);
  pointer_event(driver, GDK_BUTTON_PRESS, x, y, made + 1);
  pointer_event(driver, GDK_BUTTON_RELEASE, x, y, made + 2);
  driver.clock = driver.last_click = time + 2;
}

// The time after which a press no longer makes a double click with the last
// one: the desktop's double-click time, and a little more.
guint32 next_click_due(Driver& driver) {
  if (driver.last_click == 0) return 0;
  gint double_click_ms = 400;
  g_object_get(gtk_widget_get_settings(driver.view), "gtk-double-click-time", &double_click_ms, nullptr);
  return driver.last_click + static_cast<guint32>(std::max(double_click_ms, 0)) + 100;
}

// One notch of a wheel at a point of the view: "right" or "left" as a mouse's
// sideways wheel (buttons 6 and 7) sends it, "up" or "down" as its wheel
// does, with Shift held when asked. The pointer moves there first.
std::string wheel(Driver& driver, double x, double y, const std::string& towards, bool shift) {
  GdkScrollDirection direction;
  if (towards == "up") direction = GDK_SCROLL_UP;
  else if (towards == "down") direction = GDK_SCROLL_DOWN;
  else if (towards == "left") direction = GDK_SCROLL_LEFT;
  else if (towards == "right") direction = GDK_SCROLL_RIGHT;
  else return "unknown wheel direction " + towards;
  take_focus(driver.view);
  const guint32 time = tick(driver, 1);
  pointer_event(driver, GDK_MOTION_NOTIFY, x, y, time);
  GdkWindow* window = gtk_widget_get_window(driver.view);
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.window = GDK_WINDOW(g_object_ref(window));
  event->scroll.time = time + 1;
  event->scroll.x = x;
  event->scroll.y = y;
  event->scroll.x_root = origin_x + x;
  event->scroll.y_root = origin_y + y;
  event->scroll.direction = direction;
  event->scroll.state = shift ? GDK_SHIFT_MASK : 0;
  gdk_event_set_device(event, gdk_seat_get_pointer(seat_of(driver.view)));
  platform::deliver_input(event);
  gdk_event_free(event);
  driver.clock = time + 1;
  return {};
}

// The pointer crossing the view's edge at a point of the view: "leave" as
// it goes out of the window there, "enter" as it comes in.
std::string cross(Driver& driver, double x, double y, const std::string& way) {
  if (way != "leave" && way != "enter") return "unknown crossing " + way;
  GdkWindow* window = gtk_widget_get_window(driver.view);
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(way == "leave" ? GDK_LEAVE_NOTIFY : GDK_ENTER_NOTIFY);
  event->crossing.window = GDK_WINDOW(g_object_ref(window));
  event->crossing.time = tick(driver, 1);
  event->crossing.x = x;
  event->crossing.y = y;
  event->crossing.x_root = origin_x + x;
  event->crossing.y_root = origin_y + y;
  event->crossing.mode = GDK_CROSSING_NORMAL;
  event->crossing.detail = GDK_NOTIFY_NONLINEAR;
  gdk_event_set_device(event, gdk_seat_get_pointer(seat_of(driver.view)));
  platform::deliver_input(event);
  gdk_event_free(event);
  return {};
}

// The window losing the focus, as a window manager's switch to another
// window delivers it.
void lose_focus(Driver& driver) {
  GtkWidget* top = gtk_widget_get_toplevel(driver.view);
  if (!gtk_widget_get_window(top)) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
  event->focus_change.in = FALSE;
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat_of(driver.view)));
  platform::deliver_input(event);
  gdk_event_free(event);
}

void key_event(Driver& driver, GdkEventType type, guint keyval, GdkModifierType state) {
  GtkWidget* top = gtk_widget_get_toplevel(driver.view);
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
  event->key.time = tick(driver, 1);
  event->key.state = state;
  event->key.keyval = keyval;
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(top)), keyval, &entries,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(entries[0].keycode);
    event->key.group = static_cast<guint8>(entries[0].group);
  }
  g_free(entries);
  const gunichar character = gdk_keyval_to_unicode(keyval);
  char text[8] = {};
  if (character && !(state & GDK_CONTROL_MASK)) g_unichar_to_utf8(character, text);
  event->key.string = g_strdup(text);
  event->key.length = static_cast<gint>(std::char_traits<char>::length(text));
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat_of(driver.view)));
  platform::deliver_input(event);
  gdk_event_free(event);
}

void press_key(Driver& driver, guint keyval, GdkModifierType state) {
  key_event(driver, GDK_KEY_PRESS, keyval, state);
  key_event(driver, GDK_KEY_RELEASE, keyval, state);
}

// The key symbol a keyboard sends for the key that carries `keyval`, pressed
// with the modifiers of `state`: the keymap's level for them, as the X server
// gives it. Shift+Tab arrives as ISO_Left_Tab, not as Tab with Shift.
guint as_keyboard_gives(Driver& driver, guint keyval, GdkModifierType state) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(driver.view));
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  guint given = keyval;
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &entries, &count) && count > 0) {
    guint translated = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, entries[0].keycode, state, entries[0].group, &translated, nullptr,
                                            nullptr, nullptr) &&
        translated != 0)
      given = translated;
  }
  g_free(entries);
  return given;
}

// "Control+Shift+z": modifiers, then one key by its GDK name ("Return",
// "Escape", "BackSpace"; "Enter" is Return) or a single character.
std::string press_named(Driver& driver, const std::string& keys) {
  unsigned state = 0;
  std::string_view rest = keys;
  for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos && plus + 1 < rest.size();) {
    const std::string_view modifier = rest.substr(0, plus);
    if (modifier == "Control" || modifier == "Ctrl") state |= GDK_CONTROL_MASK;
    else if (modifier == "Shift") state |= GDK_SHIFT_MASK;
    else if (modifier == "Alt") state |= GDK_MOD1_MASK;
    else return "unknown modifier " + std::string(modifier);
    rest.remove_prefix(plus + 1);
  }
  std::string name(rest);
  if (name == "Enter") name = "Return";
  guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) {
    const gunichar character = g_utf8_get_char_validated(name.c_str(), static_cast<gssize>(name.size()));
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2) ||
        g_utf8_strlen(name.c_str(), -1) != 1)
      return "unknown key " + name;
    keyval = gdk_unicode_to_keyval(character);
  }
  press_key(driver, as_keyboard_gives(driver, keyval, static_cast<GdkModifierType>(state)),
            static_cast<GdkModifierType>(state));
  return {};
}

std::string type_text(Driver& driver, const std::string& text) {
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return "the text is not UTF-8";
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar character = g_utf8_get_char(p);
    const guint keyval = character == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(character);
    press_key(driver, keyval, g_unichar_isupper(character) ? GDK_SHIFT_MASK : GdkModifierType(0));
  }
  return {};
}

struct PendingClick {
  DriverPtr driver;
  json id;
  double x, y;
  guint32 made_earlier;
};

// Clicks at once, or once a click there would no longer be taken for the
// second of a double click; answers then. Requests come one at a time, each
// after the answer to the one before, so nothing overtakes the click. A click
// made earlier cannot wait: made within that time, it is a double click.
void click_when_due(const DriverPtr& driver, const json& id, double x, double y, guint32 made_earlier) {
  const guint32 due = next_click_due(*driver);
  const guint32 now = now_ms();
  if (made_earlier > 0 && now - std::min(made_earlier, now) < due) {
    send_answer(*driver, failure(id, "a click made " + std::to_string(made_earlier) +
                                         " ms ago would be the second of a double click with the one before"));
    return;
  }
  if (now >= due) {
    click(*driver, x, y, made_earlier);
    send_answer(*driver, success(id));
    return;
  }
  g_timeout_add(
      due - now,
      [](gpointer data) {
        std::unique_ptr<PendingClick> pending(static_cast<PendingClick*>(data));
        click(*pending->driver, pending->x, pending->y, pending->made_earlier);
        send_answer(*pending->driver, success(pending->id));
        return G_SOURCE_REMOVE;
      },
      new PendingClick{driver, id, x, y, made_earlier});
}

// A request answered when the engine calls back.
struct Call {
  DriverPtr driver;
  json id;
};

// Answers the call with the engine's error, or `fallback` when it gave none.
void fail(const Call& call, GError* error, const char* fallback) {
  send_answer(*call.driver, failure(call.id, error ? error->message : fallback));
  if (error) g_error_free(error);
}

void evaluate(const DriverPtr& driver, const json& id, const std::string& body) {
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(driver->view), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          fail(*call, error, "the script failed");
          return;
        }
        json answer = success(call->id);
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        answer["value"] = text ? json::parse(text, nullptr, false) : json();
        g_free(text);
        g_object_unref(value);
        send_answer(*call->driver, answer);
      },
      new Call{driver, id});
}

// The text on the desktop's clipboard (null: none).
void read_clipboard(const DriverPtr& driver, const json& id) {
  gtk_clipboard_request_text(
      gtk_widget_get_clipboard(driver->view, GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        json answer = success(call->id);
        answer["text"] = text ? json(std::string(text)) : json();
        send_answer(*call->driver, answer);
      },
      new Call{driver, id});
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void snapshot(const DriverPtr& driver, const json& id) {
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(driver->view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          fail(*call, error, "no snapshot");
          return;
        }
        std::string png;
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          send_answer(*call->driver, failure(call->id, cairo_status_to_string(status)));
          return;
        }
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
        json answer = success(call->id);
        answer["png"] = encoded;
        g_free(encoded);
        send_answer(*call->driver, answer);
      },
      new Call{driver, id});
}

std::string trust(Driver& driver, const json& request) {
  const std::string host = request.value("host", "");
  const std::string pem = request.value("certificate", "");
  const std::string ca_file = request.value("ca_file", "");
  if (host.empty() || pem.empty() || ca_file.empty()) return "trust needs host, certificate and ca_file";
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  if (!certificate) {
    std::string message = error ? error->message : "unreadable certificate";
    if (error) g_error_free(error);
    return message;
  }
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(WEBKIT_WEB_VIEW(driver.view)),
                                                    certificate, host.c_str());
  g_object_unref(certificate);
  commands::trust_one_click_server(ca_file);
  return {};
}

void handle(const DriverPtr& driver, const std::string& line) {
  const json request = json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    send_answer(*driver, failure(nullptr, "not a request"));
    return;
  }
  const json id = request.value("id", json());
  const std::string cmd = request["cmd"];
  try {
    std::string error;
    if (cmd == "eval") {
      evaluate(driver, id, request.at("body").get<std::string>());
      return;
    } else if (cmd == "snapshot") {
      snapshot(driver, id);
      return;
    } else if (cmd == "click") {
      click_when_due(driver, id, request.at("x").get<double>(), request.at("y").get<double>(),
                     request.value("made_earlier", 0u));
      return;
    } else if (cmd == "clipboard") {
      read_clipboard(driver, id);
      return;
    } else if (cmd == "wheel") {
      error = wheel(*driver, request.at("x").get<double>(), request.at("y").get<double>(),
                    request.at("towards").get<std::string>(), request.value("shift", false));
    } else if (cmd == "cross") {
      error = cross(*driver, request.at("x").get<double>(), request.at("y").get<double>(),
                    request.at("way").get<std::string>());
    } else if (cmd == "lose_focus") {
      lose_focus(*driver);
    } else if (cmd == "keys") {
      take_focus(driver->view);
      error = request.contains("text") ? type_text(*driver, request["text"].get<std::string>())
                                       : press_named(*driver, request.at("key").get<std::string>());
    } else if (cmd == "trust") {
      error = trust(*driver, request);
    } else {
      error = "unknown command " + cmd;
    }
    send_answer(*driver, error.empty() ? success(id) : failure(id, error));
  } catch (const json::exception& e) {
    send_answer(*driver, failure(id, std::string("bad arguments: ") + e.what()));
  }
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto& driver = *static_cast<DriverPtr*>(data);
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    ::close(driver->fd);
    driver->fd = -1;  // answers still due go nowhere
    return G_SOURCE_REMOVE;
  }
  driver->input.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = driver->input.find('\n')) != std::string::npos;) {
    const std::string line = driver->input.substr(0, end);
    driver->input.erase(0, end + 1);
    handle(driver, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void serve_driver(int fd, GtkWidget* web_view) {
  auto* driver = new DriverPtr(std::make_shared<Driver>());
  (*driver)->fd = fd;
  (*driver)->view = web_view;
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                     driver, [](gpointer data) { delete static_cast<DriverPtr*>(data); });
}

}  // namespace app
