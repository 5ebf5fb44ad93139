#include "platform/tray.hpp"

#include <X11/Xlib.h>
#include <cairo.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>

#include "error/error.hpp"

namespace platform {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";
constexpr const char* icon_name = "quillmere-tray";
// The first look at the watcher is made while start-up waits for it; a
// watcher that does not answer in this time counts as no tray host.
constexpr int first_look_ms = 2000;

// The indicator library's entry points, looked up by name (its ABI: the
// category and status are C enums, 0 = application status, 1 = active).
using New = GObject* (*)(const char* id, const char* icon, int category);
using SetStatus = void (*)(GObject* indicator, int status);
using SetMenu = void (*)(GObject* indicator, GtkMenu* menu);
using SetTitle = void (*)(GObject* indicator, const char* title);
constexpr int category_application_status = 0;
constexpr int status_active = 1;

template <class F>
F symbol(void* library, const char* name) {
  void* p = dlsym(library, name);
  if (!p) throw Error(std::string("the tray library has no ") + name);
  return reinterpret_cast<F>(p);
}

struct ItemData {
  std::string id;
  Tray::MenuHandler* handler;
};

void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->handler) (*item->handler)(item->id);
}

// One answer of the watcher's IsStatusNotifierHostRegistered; only the
// latest question's answer counts.
struct Question {
  std::shared_ptr<Tray::State> state;
  unsigned generation;
};

bool host_registered(GVariant* reply) {
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  return registered;
}

// Whether an XEmbed system tray owns its selection on the default screen
// (the freedesktop system tray protocol). Asked when needed, so it follows
// trays that come and go.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

GVariant* host_question() { return g_variant_new("(ss)", watcher_interface, "IsStatusNotifierHostRegistered"); }

}  // namespace

const std::vector<std::string>& Tray::default_libraries() {
  static const std::vector<std::string> names = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
  return names;
}

Tray::Tray(const std::vector<std::string>& libraries, const std::string& id, const std::string& title,
           const std::string& icon_path, const std::vector<TrayItem>& items, MenuHandler handler)
    : handler_(std::move(handler)) {
  std::string reason = "no tray library is installed";
  for (const std::string& name : libraries) {
    library_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_) break;
    const char* text = dlerror();
    reason = text ? text : "the tray library could not be loaded";
  }
  if (!library_) throw Error(reason);
  try {
    auto make = symbol<New>(library_, "app_indicator_new");
    auto set_status = symbol<SetStatus>(library_, "app_indicator_set_status");
    auto set_menu = symbol<SetMenu>(library_, "app_indicator_set_menu");
    auto set_title = symbol<SetTitle>(library_, "app_indicator_set_title");

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const TrayItem& item : items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_item), new ItemData{item.id, &handler_},
                            [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);

    // The icon goes by its full path, not by an icon theme path: with a
    // theme path, libayatana's fallback for desktops without a watcher
    // reads past the end of GTK's search path array.
    indicator_ = make(id.c_str(), icon_path.empty() ? "mail-unread" : icon_path.c_str(), category_application_status);
    if (!indicator_) throw Error("the tray icon could not be made");
    set_title(indicator_, title.c_str());
    set_menu(indicator_, GTK_MENU(menu_));
    set_status(indicator_, status_active);
  } catch (...) {
    if (menu_) g_object_unref(menu_);
    dlclose(library_);
    throw;
  }
  watch_host();
}

bool Tray::ready() const {
  // With a watcher the indicator shows through it alone; without one the
  // library falls back to an XEmbed icon.
  if (state_->watcher) return state_->host;
  return xembed_tray_present();
}

void Tray::on_change(std::function<void()> changed) { state_->changed = std::move(changed); }

Tray::~Tray() {
  // Answers still on their way find nobody to tell.
  state_->changed = nullptr;
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (name_watch_) g_bus_unwatch_name(name_watch_);
  if (bus_) {
    if (signals_) g_dbus_connection_signal_unsubscribe(bus_, signals_);
    if (properties_) g_dbus_connection_signal_unsubscribe(bus_, properties_);
    g_object_unref(bus_);
  }
  if (indicator_) g_object_unref(indicator_);
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  // The library stays loaded: its types are registered with GObject for the
  // rest of the process.
}

void Tray::watch_host() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;  // no session bus: no tray host either
  cancellable_ = g_cancellable_new();

  auto changed = +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                     gpointer self) { static_cast<Tray*>(self)->refresh(); };
  // Hosts coming and going (StatusNotifierHostRegistered, ...Unregistered)
  // and changed properties of the watcher.
  signals_ = g_dbus_connection_signal_subscribe(bus_, watcher_name, watcher_interface, nullptr, watcher_path,
                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, changed, this, nullptr);
  properties_ = g_dbus_connection_signal_subscribe(bus_, watcher_name, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged", watcher_path, watcher_interface,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, changed, this, nullptr);
  name_watch_ = g_bus_watch_name_on_connection(
      bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) { static_cast<Tray*>(self)->refresh(); },
      [](GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        ++tray->state_->generation;
        tray->state_->watcher = false;
        tray->state_->host = false;
        if (std::function<void()> changed = tray->state_->changed) changed();
      },
      this, nullptr);

  // The first answer is waited for, so start-up knows at once whether the
  // window may stay hidden.
  const unsigned generation = ++state_->generation;
  GVariant* reply = g_dbus_connection_call_sync(bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties",
                                                "Get", host_question(), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, first_look_ms, nullptr, nullptr);
  if (reply) {
    if (state_->generation == generation) {
      state_->watcher = true;
      state_->host = host_registered(reply);
    }
    g_variant_unref(reply);
  }
}

void Tray::refresh() {
  auto* question = new Question{state_, ++state_->generation};
  g_dbus_connection_call(
      bus_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get", host_question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* q = static_cast<Question*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        const bool latest = q->state->generation == q->generation;
        if (latest) {
          q->state->watcher = reply != nullptr;
          q->state->host = reply && host_registered(reply);
        }
        if (reply) g_variant_unref(reply);
        const std::shared_ptr<Tray::State> state = std::move(q->state);
        delete q;
        // A copy: the callback may replace itself.
        if (std::function<void()> changed = latest ? state->changed : nullptr) changed();
      },
      question);
}

std::string write_tray_icon(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) throw Error::from_errno(errno);
  // A letter on a round blue badge, drawn once per start.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_arc(cr, 32, 32, 30, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.10, 0.39, 0.69);
  cairo_fill(cr);
  cairo_rectangle(cr, 14, 20, 36, 24);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_move_to(cr, 14, 20);
  cairo_line_to(cr, 32, 34);
  cairo_line_to(cr, 50, 20);
  cairo_set_line_width(cr, 3);
  cairo_set_source_rgb(cr, 0.10, 0.39, 0.69);
  cairo_stroke(cr);
  cairo_destroy(cr);
  const std::string path = dir + "/" + icon_name + ".png";
  const std::string part = path + ".part";
  const cairo_status_t status = cairo_surface_write_to_png(surface, part.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    g_unlink(part.c_str());
    throw Error(cairo_status_to_string(status));
  }
  if (g_rename(part.c_str(), path.c_str()) != 0) {
    const int err = errno;
    g_unlink(part.c_str());
    throw Error::from_errno(err);
  }
  return path;
}

}  // namespace platform
