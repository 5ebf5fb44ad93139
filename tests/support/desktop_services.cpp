/*
 * Runs fake desktop services on the tests' private session bus, each on a thread with its own GLib
 * main context. start() connects to the KeyringSession bus, registers one object from an
 * introspection XML and requests the well-known name, blocking until the service thread reports
 * the outcome. Incoming calls run on that thread and record state under mutex_, after which
 * changed() wakes test threads blocked in wait_until(). FakeNotificationServer records each Notify
 * and can withhold its replies; FakeTrayWatcher records a registered tray item and, from the
 * test's thread, reads and clicks that item's menu over dbusmenu.
 */
#include "support/desktop_services.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

#include "support/keyring_session.hpp"

namespace testing_support {
namespace {

// Notify's eight arguments come as app name, replaces id, icon, summary, body, actions, hints and
// timeout, which is why on_call reads children 0, 3 and 4.
constexpr const char* notifications_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

std::string text_of(GVariant* v) { return v ? g_variant_get_string(v, nullptr) : ""; }

}  // namespace

BusService::BusService(std::string name, std::string path, const char* introspection)
    : name_(std::move(name)), path_(std::move(path)), introspection_(introspection) {}

void BusService::start() {
  GError* error = nullptr;
  // A message-bus connection sends Hello, so it gets a unique name and can then own a well-known
  // one.
  connection_ = g_dbus_connection_new_for_address_sync(
      KeyringSession::get().bus_address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    const std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot reach the test bus: " + text);
  }
  // So that the bus closing does not make GLib end the test process.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<std::string> started;
  // `started` is a local captured by reference; it stays valid because start() waits on its future
  // before returning.
  thread_ = std::thread([this, &started] {
    // Made thread-default before registering, since GDBus dispatches the object's calls to the
    // context that was thread-default when it was registered.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr);
    // Written on the service thread before the promise is set, so the test thread may read it once
    // start() returns.
    interface_ = node->interfaces[0]->name;
    // Capture-free lambdas convert to the C callbacks; the user data is `this`, and a null from
    // on_property becomes an UnknownProperty error for the caller.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<BusService*>(self)->on_call(invocation, method, parameters); },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError** error,
           gpointer self) -> GVariant* {
          GVariant* v = static_cast<BusService*>(self)->on_property(property);
          if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
          return v;
        },
        nullptr,
        {}};
    const guint id =
        g_dbus_connection_register_object(connection_, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Flag 4 asks not to be queued behind another owner; RequestName answers 1 only when this
    // connection became the primary owner.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    // An empty text means success; the loop runs even after a failure, so stop() below can quit it
    // and join the thread.
    started.set_value(id && result == 1 ? "" : "could not own " + name_);
    g_main_loop_run(loop_);
    // Reached after stop() quits the loop: the object is dropped on the thread that registered it.
    g_dbus_connection_unregister_object(connection_, id);
    g_main_context_pop_thread_default(context_);
  });
  const std::string failure = started.get_future().get();
  if (!failure.empty()) {
    stop();
    throw std::runtime_error(failure);
  }
}

void BusService::stop() {
  // Does nothing when never started or already stopped, since a joined thread is no longer
  // joinable.
  if (!thread_.joinable()) return;
  on_service_thread([this] { g_main_loop_quit(loop_); });
  thread_.join();
  // The connection is closed only after the thread has joined, so no handler runs on it during
  // teardown.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BusService::on_service_thread(const std::function<void()>& work) {
  // The job and the promise live on this stack frame; that holds because this call blocks until
  // the callback has set the promise.
  std::promise<void> done;
  struct Job {
    const std::function<void()>* work;
    std::promise<void>* done;
  } job{&work, &done};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->work)();
        j->done->set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  done.get_future().get();
}

void BusService::emit(const char* interface, const char* signal, GVariant* parameters) {
  // A null destination broadcasts the signal to every listener on the bus.
  g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface, signal, parameters, nullptr);
}

bool BusService::wait_until(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  // Rechecks `done` with mutex_ held each time changed() notifies; false when it still fails after
  // 120 seconds.
  return changes_.wait_for(lock, std::chrono::seconds(120), done);
}

FakeNotificationServer::FakeNotificationServer(bool hung)
    : BusService("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications_xml), hung_(hung) {
  start();
}

FakeNotificationServer::~FakeNotificationServer() {
  // A caller still waiting on a hung Notify gets an error now.
  on_service_thread([this] {
    for (GDBusMethodInvocation* invocation : held_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "stopped");
    held_.clear();
  });
  stop();
}

void FakeNotificationServer::on_call(GDBusMethodInvocation* invocation, const std::string& method,
                                     GVariant* parameters) {
  // GetServerInformation and GetCapabilities answer fixed values; CloseNotification and any other
  // method get an empty reply.
  if (method == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else if (method == "GetCapabilities") {
    const char* caps[] = {"body", "body-markup"};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@as)", g_variant_new_strv(caps, 2)));
  } else if (method == "Notify") {
    Shown shown;
    GVariant* app = g_variant_get_child_value(parameters, 0);
    GVariant* summary = g_variant_get_child_value(parameters, 3);
    GVariant* body = g_variant_get_child_value(parameters, 4);
    shown = {text_of(app), text_of(summary), text_of(body)};
    g_variant_unref(app);
    g_variant_unref(summary);
    g_variant_unref(body);
    // The reply's id is the count after this Notify, so the first notification gets 1 and the
    // second 2.
    std::size_t count;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(std::move(shown));
      count = shown_.size();
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    changed();
    // A hung server keeps the invocation unanswered in held_, which only the service thread
    // touches, until the destructor answers it.
    if (hung_)
      held_.push_back(invocation);
    else
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(count)));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool FakeNotificationServer::wait_for(std::size_t count) {
  return wait_until([&] { return shown_.size() >= count; });
}

FakeTrayWatcher::FakeTrayWatcher(bool host_registered)
    : BusService("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml),
      host_registered_(host_registered) {
  start();
}

FakeTrayWatcher::~FakeTrayWatcher() { stop(); }

void FakeTrayWatcher::on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
  if (method == "RegisterStatusNotifierItem") {
    const char* arg = nullptr;
    g_variant_get(parameters, "(&s)", &arg);
    // For "/Item" sent from ":1.7" the item is ":1.7" at "/Item"; for "org.x.Item" it is that name
    // at "/StatusNotifierItem".
    const std::string sender = g_dbus_method_invocation_get_sender(invocation);
    {
      // The item names either its object path (on the caller's connection)
      // or a bus name (with the protocol's default path).
      std::lock_guard lock(mutex_);
      item_service_ = arg[0] == '/' ? sender : arg;
      item_path_ = arg[0] == '/' ? arg : "/StatusNotifierItem";
    }
    changed();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Replied to before the signal, which carries the sender and the argument joined, e.g.
    // ":1.7/Item".
    emit(interface_.c_str(), "StatusNotifierItemRegistered", g_variant_new("(s)", (sender + arg).c_str()));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* FakeTrayWatcher::on_property(const std::string& property) {
  std::lock_guard lock(mutex_);
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(host_registered_);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // Empty until an item registers, then that one item as service and path joined.
  if (property == "RegisteredStatusNotifierItems") {
    const std::string item = item_service_ + item_path_;
    const char* items[] = {item.c_str()};
    return g_variant_new_strv(items, item_service_.empty() ? 0 : 1);
  }
  return nullptr;
}

void FakeTrayWatcher::set_host_registered(bool registered) {
  // The signal is emitted on the service thread after the state changed under the lock, so a
  // listener that reads the property on the signal already sees the new value.
  on_service_thread([&] {
    {
      std::lock_guard lock(mutex_);
      host_registered_ = registered;
    }
    emit(interface_.c_str(), registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
  });
}

bool FakeTrayWatcher::wait_for_item() {
  return wait_until([&] { return !item_service_.empty(); });
}

std::vector<FakeTrayWatcher::Entry> FakeTrayWatcher::menu() {
  // The item's address is copied under the lock, and the blocking calls below run on the caller's
  // thread without it, so the service thread stays free to answer.
  std::string service, path;
  {
    std::lock_guard lock(mutex_);
    service = item_service_;
    path = item_path_;
  }
  std::vector<Entry> entries;
  if (service.empty()) return entries;
  GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), path.c_str(),
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  if (!reply) return entries;
  // Get answers a variant that holds the menu's object path.
  GVariant* menu_path = nullptr;
  g_variant_get(reply, "(v)", &menu_path);
  g_variant_unref(reply);
  const std::string object = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  // GetLayout from the root (id 0), at every depth (-1), with an empty property list; it answers a
  // revision and the layout (id, properties, children).
  const char* no_properties[] = {nullptr};
  reply = g_dbus_connection_call_sync(connection_, service.c_str(), object.c_str(), "com.canonical.dbusmenu",
                                      "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  if (!reply) return entries;
  // Child 1 is the layout and its child 2 the array of boxed child layouts; only the top level is
  // read.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    const char* label = nullptr;
    // Entries without a label property are left out.
    if (g_variant_lookup(props, "label", "&s", &label)) entries.push_back({id, label});
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  {
    // Remembered for click(), which sends its event to this same menu object.
    std::lock_guard lock(mutex_);
    menu_service_ = service;
    menu_path_ = object;
  }
  return entries;
}

std::vector<std::string> FakeTrayWatcher::menu_labels() {
  std::vector<std::string> labels;
  for (const Entry& e : menu()) labels.push_back(e.label);
  return labels;
}

bool FakeTrayWatcher::click(const std::string& label) {
  // Reads the menu afresh, so the id comes from the layout as it is now; the first entry with that
  // label is clicked.
  for (const Entry& e : menu()) {
    if (e.label != label) continue;
    std::string service, path;
    {
      std::lock_guard lock(mutex_);
      service = menu_service_;
      path = menu_path_;
    }
    // The event's data is an int32 0 and its timestamp 0; false when the call fails or no entry
    // matches.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, service.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000,
        nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
  return false;
}

}  // namespace testing_support
