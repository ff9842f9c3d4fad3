// A stand-in for the desktop's session manager and screen saver on the session bus of
// DBUS_SESSION_BUS_ADDRESS, for tests of idle inhibition.
//   fake-session-manager [--silent | --late MS | --portal]
// Owns org.gnome.SessionManager (Inhibit, Uninhibit) and org.freedesktop.ScreenSaver (Inhibit,
// UnInhibit). Prints "ready" once it owns its names, then one line per call:
//   "Inhibit COOKIE FLAGS PID REASON", "Uninhibit COOKIE PID",
//   "ScreenSaver.Inhibit COOKIE PID", "ScreenSaver.UnInhibit COOKIE PID"
// (PID: the caller's process), and "Gone COOKIE PID" for each of its inhibitions still held when a
// caller leaves the bus: the session manager drops those, as the desktop's own does. As GNOME's, it
// refuses an Inhibit without an application id or without flags ("Refused 0 PID"). --silent: the
// session manager takes Inhibit and never answers (a hung session service); --late MS: it answers
// after MS milliseconds. --portal: no session manager, but the desktop portal's Inhibit
// (org.freedesktop.portal.Desktop):
//   "Portal.Inhibit HANDLE FLAGS PID WINDOW REASON", "Portal.Close HANDLE PID"
// Ends when standard input closes.

#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The order of the interfaces matters: the code takes them by index, 0 for the session manager, 1
// for the portal's Inhibit, 2 for its Request and 3 for the screen saver. GDBus checks a call's
// arguments against these signatures before it reaches on_call, which therefore unpacks them
// without checks of its own.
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
  <interface name="org.freedesktop.portal.Inhibit">
    <method name="Inhibit">
      <arg type="s" name="window" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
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
// Shared by session manager cookies, screen saver cookies and portal handles, so no number is
// given out by two services: after an Inhibit with cookie 1, a ScreenSaver.Inhibit gets 2.
guint32 next_cookie = 1;
enum class Mode { Answering, Silent, Late, Portal } mode = Mode::Answering;
guint late_ms = 0;
// Kept for the whole run, because on_call registers a new Request object from it for each portal
// inhibition.
GDBusNodeInfo* node = nullptr;

// The session manager's inhibitions not let go yet, by cookie: who asked, and its process.
struct Holder {
  // The caller's unique bus name, which on_name_owner_changed compares with the name that left.
  std::string sender;
  // Stored at the time of the call, since the bus can no longer tell the process of a caller that
  // has gone.
  guint32 pid;
};
// Filled by the session manager's Inhibit only, so screen saver and portal inhibitions never give
// a "Gone" line.
std::map<guint32, Holder> held;

// Asks the bus itself which process is behind a connection, waiting 5 s at most. Gives 0 if the
// call fails, for example because the caller has already left.
guint32 caller_pid(const gchar* sender) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &pid);
  return pid;
}

// Declared ahead because on_call registers objects with the table that itself points to on_call.
const GDBusInterfaceVTable* vtable();

// Serves every registered object. The portal's interfaces are told apart first; then "Inhibit",
// which two services share, is split by `screen_saver`, and what remains is one of the two release
// methods. Each call is printed and flushed, since output to a pipe would otherwise sit in the
// buffer while a test waits for it.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  const std::string name = method;
  const bool screen_saver = g_strcmp0(interface, "org.freedesktop.ScreenSaver") == 0;
  const guint32 pid = caller_pid(sender);
  if (g_strcmp0(interface, "org.freedesktop.portal.Inhibit") == 0) {
    const gchar* window = nullptr;
    guint32 flags = 0;
    g_autoptr(GVariant) options = nullptr;
    g_variant_get(parameters, "(&su@a{sv})", &window, &flags, &options);
    // Stays empty if the options hold no string under "reason".
    const gchar* reason = "";
    g_variant_lookup(options, "reason", "&s", &reason);
    g_autofree gchar* handle =
        g_strdup_printf("/org/freedesktop/portal/desktop/request/1/t%u", next_cookie++);
    // Registered before the handle is sent, so the caller can call Close on it as soon as it has
    // the answer. The first handle of a run ends in "/t1".
    g_dbus_connection_register_object(bus, handle, node->interfaces[2], vtable(), nullptr, nullptr,
                                      nullptr);
    std::printf("Portal.Inhibit %s %u %u %s %s\n", handle, flags, pid, window, reason);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle));
  } else if (g_strcmp0(interface, "org.freedesktop.portal.Request") == 0) {
    std::printf("Portal.Close %s %u\n", g_dbus_method_invocation_get_object_path(invocation), pid);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Inhibit" && !screen_saver) {
    const gchar* app_id = nullptr;
    const gchar* reason = nullptr;
    guint32 flags = 0;
    g_variant_get(parameters, "(&su&su)", &app_id, nullptr, &reason, &flags);
    // A refused call returns before a cookie is used up or a holder is recorded.
    if (app_id[0] == '\0' || flags == 0) {
      std::printf("Refused 0 %u\n", pid);
      std::fflush(stdout);
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.gnome.SessionManager.GeneralError",
          app_id[0] == '\0' ? "Application ID not specified" : "Invalid inhibit flags");
      return;
    }
    std::printf("Inhibit %u %u %u %s\n", next_cookie, flags, pid, reason);
    // Recorded in every mode before the answer goes out, so a caller that leaves without ever
    // getting its cookie is still reported as gone.
    held[next_cookie] = {sender, pid};
    GVariant* answer = g_variant_new("(u)", next_cookie++);
    if (mode == Mode::Silent) {
      g_object_ref(invocation);  // never answered, never released: the caller waits for good
      // No reply takes over the floating answer here, so it is sunk and released by hand.
      g_variant_unref(g_variant_ref_sink(answer));
    } else if (mode == Mode::Late) {
      struct Later {
        GDBusMethodInvocation* invocation;
        GVariant* answer;
      };
      // The answer waits in a timer rather than a sleep, so other calls are served in the
      // meantime. The extra reference keeps the invocation alive after on_call returns and is
      // dropped once the reply is sent.
      g_timeout_add(
          late_ms,
          [](gpointer data) {
            auto* later = static_cast<Later*>(data);
            g_dbus_method_invocation_return_value(later->invocation, later->answer);
            g_object_unref(later->invocation);
            delete later;
            return G_SOURCE_REMOVE;
          },
          new Later{static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)), answer});
    } else {
      g_dbus_method_invocation_return_value(invocation, answer);
    }
  } else if (name == "Inhibit") {
    // Answered at once even with --silent or --late, which hold back the session manager's Inhibit
    // alone.
    std::printf("ScreenSaver.Inhibit %u %u\n", next_cookie, pid);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_cookie++));
  } else {
    // Both release methods take one cookie. It is not checked: an unknown one is printed and
    // answered like any other, and erasing it from `held` changes nothing.
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    std::printf("%s %u %u\n", screen_saver ? "ScreenSaver.UnInhibit" : "Uninhibit", cookie, pid);
    if (!screen_saver) held.erase(cookie);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  std::fflush(stdout);
}

const GDBusInterfaceVTable* vtable() {
  // The two empty entries are the property getter and setter; no interface in kXml declares
  // properties.
  static const GDBusInterfaceVTable table = {on_call, nullptr, nullptr, {}};
  return &table;
}

// The bus sends a name with its old and new owner; an empty new owner means that nobody has the
// name any more. Holders are stored under unique connection names, so a service name being given
// up matches none of them.
void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer) {
  const gchar* name = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
  if (new_owner[0] != '\0') return;
  // One caller may hold several inhibitions, so the loop goes through them all: with cookies 1 and
  // 3 it prints two "Gone" lines, in that order. erase returns the next entry, which keeps the
  // iterator valid.
  for (auto it = held.begin(); it != held.end();) {
    if (it->second.sender != name) {
      ++it;
      continue;
    }
    std::printf("Gone %u %u\n", it->first, it->second.pid);
    it = held.erase(it);
  }
  std::fflush(stdout);
}

// True only if the bus answers 1, meaning this connection is now the name's primary owner. A name
// held by another process gives a different number, and a failed call leaves 0.
bool own(const char* name) {
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 result = 0;
  if (owned != nullptr) g_variant_get(owned, "(u)", &result);
  return result == 1;
}

// Input carries no commands: lines are read and dropped, and end of input or a read error stops
// the main loop.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  g_autofree gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--silent") mode = Mode::Silent;
    if (option == "--portal") mode = Mode::Portal;
    // The number is taken from the next argument, which is then skipped: "--late 300" sets 300 ms.
    // As the last argument, "--late" has no effect.
    if (option == "--late" && i + 1 < argc) {
      mode = Mode::Late;
      late_ms = static_cast<guint>(std::stoul(argv[++i]));
    }
  }
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  bool owned = false;
  if (mode == Mode::Portal) {
    // Objects are registered before the name is requested, so a client that sees the name finds
    // the object behind it.
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[1],
                                      vtable(), nullptr, nullptr, nullptr);
    owned = own("org.freedesktop.portal.Desktop");
  } else {
    g_dbus_connection_register_object(bus, "/org/gnome/SessionManager", node->interfaces[0],
                                      vtable(), nullptr, nullptr, nullptr);
    // The same interface is offered at both paths, so a caller may use either.
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
      g_dbus_connection_register_object(bus, path, node->interfaces[3], vtable(), nullptr, nullptr,
                                        nullptr);
    }
    // The second name is requested only if the first was obtained; both are needed to start.
    owned = own("org.gnome.SessionManager") && own("org.freedesktop.ScreenSaver");
    // Not narrowed to one name, as any connection may turn out to be a holder. Portal mode records
    // no holders and does without it.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, nullptr,
                                       nullptr);
  }
  if (!owned) {
    std::fprintf(stderr, "fake-session-manager: a name is taken\n");
    return 1;
  }
  // Printed once the objects and names are in place, so whoever waits for it can call right away;
  // calls that come before the loop runs are queued for it.
  std::printf("ready\n");
  std::fflush(stdout);
  loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  return 0;
}
