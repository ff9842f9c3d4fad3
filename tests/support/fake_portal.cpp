// A stand-in for the desktop portal's colour-scheme setting, on the session bus of
// DBUS_SESSION_BUS_ADDRESS, for tests of the shipped program.
//   fake-portal VALUE
// Owns org.freedesktop.portal.Desktop and answers Read("org.freedesktop.appearance",
// "color-scheme") with VALUE inside two variants, as the real portal does. Prints "ready" once it
// owns the name, then "Read NAMESPACE KEY PID" for every call (PID: the caller's process). Each
// line "emit N" on standard input emits SettingChanged(org.freedesktop.appearance, color-scheme,
// <N>). Ends when standard input closes.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "portal_settings.h"

namespace {

guint32 value = 0;
GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;

guint32 caller_pid(const gchar* sender) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &pid);
  return pid;
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  std::printf("Read %s %s %u\n", name_space, key, caller_pid(sender));
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(value))));
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  g_autofree gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  unsigned scheme = 0;
  if (std::sscanf(line, "emit %u", &scheme) == 1) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::printf("emitted %u\n", scheme);
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-portal VALUE\n");
    return 2;
  }
  value = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kPortalSettingsXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 result = 0;
  if (owned != nullptr) g_variant_get(owned, "(u)", &result);
  if (result != 1) {
    std::fprintf(stderr, "fake-portal: the portal's name is taken\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
