/*
 * Releases the application's session-bus name with a blocking ReleaseName call to the bus daemon,
 * waiting at most five seconds. Its reply code and any error are discarded, so no outcome changes
 * what the caller does next.
 */
#include "lib/single_instance.hpp"

namespace app {

void BusName::release() {
  if (!g_application_get_is_registered(application_)) return;
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  const char* id = g_application_get_application_id(application_);
  // Without a connection or an id no name was owned, so the call is skipped.
  if (!bus || !id) return;
  // Synchronous: the bus has dropped the name before the process is replaced.
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (answer) g_variant_unref(answer);
  if (error) g_error_free(error);
}

}  // namespace app
