// A stand-in for the desktop's session manager and screen saver on the session bus of
// DBUS_SESSION_BUS_ADDRESS, for tests of idle inhibition.
//   fake-session-manager
// Owns org.gnome.SessionManager (Inhibit, Uninhibit) and org.freedesktop.ScreenSaver (Inhibit,
// UnInhibit). Prints "ready" once it owns both names, then one line per call:
//   "Inhibit COOKIE FLAGS PID REASON", "Uninhibit COOKIE PID",
//   "ScreenSaver.Inhibit COOKIE PID", "ScreenSaver.UnInhibit COOKIE PID"
// (PID: the caller's process). Ends when standard input closes.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kXml = R"(
<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="inhibit_cookie" direction="in"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" name="application_name" direction="in"/>
      <arg type="s" name="reason_for_inhibit" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
guint32 next_cookie = 1;

guint32 caller_pid(const gchar* sender) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &pid);
  return pid;
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  const std::string name = method;
  const bool screen_saver = g_strcmp0(interface, "org.freedesktop.ScreenSaver") == 0;
  const guint32 pid = caller_pid(sender);
  if (name == "Inhibit" && !screen_saver) {
    const gchar* reason = nullptr;
    guint32 flags = 0;
    g_variant_get(parameters, "(&su&su)", nullptr, nullptr, &reason, &flags);
    std::printf("Inhibit %u %u %u %s\n", next_cookie, flags, pid, reason);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_cookie++));
  } else if (name == "Inhibit") {
    std::printf("ScreenSaver.Inhibit %u %u\n", next_cookie, pid);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_cookie++));
  } else {
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    std::printf("%s %u %u\n", screen_saver ? "ScreenSaver.UnInhibit" : "Uninhibit", cookie, pid);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  std::fflush(stdout);
}

bool own(const char* name) {
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 result = 0;
  if (owned != nullptr) g_variant_get(owned, "(u)", &result);
  return result == 1;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  g_autofree gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    g_dbus_connection_register_object(bus, path, node->interfaces[1], &vtable, nullptr, nullptr,
                                      nullptr);
  }
  if (!own("org.gnome.SessionManager") || !own("org.freedesktop.ScreenSaver")) {
    std::fprintf(stderr, "fake-session-manager: a name is taken\n");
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
