#include "ui/color_scheme.h"

#include <gtk/gtk.h>

#include <optional>

#include "common/gobject_ptr.h"

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";
constexpr int BUS_TIMEOUT_MS = 5000;
constexpr guint32 PREFER_DARK = 1;

void set_prefer_dark(bool dark, const char* source) {
  g_debug("colour scheme: %s (%s)", dark ? "dark" : "light", source);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

// The value inside `wrapped` after `levels` variant boxes, if it is a uint32.
std::optional<guint32> unwrap_uint32(GVariant* wrapped, int levels) {
  g_autoptr(GVariant) value = g_variant_ref(wrapped);
  for (int level = 0; level < levels; ++level) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) return std::nullopt;
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  if (!g_variant_is_container(parameters) || g_variant_n_children(parameters) < 3) return;
  g_autoptr(GVariant) name_space = g_variant_get_child_value(parameters, 0);
  g_autoptr(GVariant) key = g_variant_get_child_value(parameters, 1);
  g_autoptr(GVariant) value = g_variant_get_child_value(parameters, 2);
  if (!g_variant_is_of_type(name_space, G_VARIANT_TYPE_STRING) ||
      !g_variant_is_of_type(key, G_VARIANT_TYPE_STRING) ||
      g_strcmp0(g_variant_get_string(name_space, nullptr), APPEARANCE_NAMESPACE) != 0 ||
      g_strcmp0(g_variant_get_string(key, nullptr), COLOR_SCHEME_KEY) != 0) {
    return;
  }
  // The signal carries the value in one variant, unlike the reply to Read.
  if (auto scheme = unwrap_uint32(value, 1)) set_prefer_dark(*scheme == PREFER_DARK, "changed");
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr || g_variant_n_children(reply) < 1) return;
  g_autoptr(GVariant) first = g_variant_get_child_value(reply, 0);
  // Read answers with the value inside two variants; any other shape counts as no answer.
  if (auto scheme = unwrap_uint32(first, 2)) set_prefer_dark(*scheme == PREFER_DARK, "read");
}

// A connection of our own, not the shared session bus: closing it cannot disturb other users,
// and losing the bus never ends the process. Kept for the life of the process.
void on_connected(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (connection == nullptr) return;
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // The rule goes on the bus before the value is read: no change can fall between the two.
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "AddMatch",
                         g_variant_new("(s)",
                                       "type='signal',interface='org.freedesktop.portal.Settings',"
                                       "member='SettingChanged'"),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, nullptr,
                         nullptr);
  g_dbus_connection_signal_subscribe(connection, nullptr, SETTINGS_INTERFACE, "SettingChanged",
                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
                                     on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(connection, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
                         g_variant_new("(ss)", APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, on_read, nullptr);
}

}  // namespace

void follow_color_scheme() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return;
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, on_connected, nullptr);
}
