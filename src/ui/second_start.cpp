/*
 * Hands a second start over to the one holding the lock: a loop gathers facts, lets
 * next_hand_over_step choose a step from them and carries it out. Each turn tries the lock first
 * and then reads the holder's record afresh, so a holder that ends, or records its window late, is
 * noticed. A step is a call on the session bus, a request to the window manager over an X
 * connection of its own, a short sleep or a dialog. this_start fills the record for the other
 * side; its bus id, process and host are what the checks here compare.
 */
#include "ui/second_start.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/stderr_line.h"
#include "config.h"

namespace {

using Clock = std::chrono::steady_clock;
// Also the least time a bus call is given, so the timeout passed to it can't reach zero or go
// below.
constexpr std::chrono::milliseconds POLL{50};

// Dots become slashes behind a leading one: an id of "org.example.Game" would give
// "/org/example/Game".
std::string object_path() {
  std::string path = "/" + std::string(APP_ID);
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

// The startup notification this start was given (its timestamp lets the running start's window
// take the focus); X11 and Wayland name it differently.
GVariant* platform_data() {
  // The first variable that is set, not empty and valid UTF-8 wins; a GVariant string must be
  // UTF-8. With neither, the dictionary is empty but still valid to send.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* value = g_getenv(name);
    if (value != nullptr && value[0] != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(value));
      if (std::string_view(name) == "XDG_ACTIVATION_TOKEN") {
        // A Wayland token goes out under both keys, an X11 id under the first alone.
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(value));
      }
      break;
    }
  }
  // The result is a floating reference, which the "@a{sv}" in activate takes over, so nobody has
  // to free it.
  return g_variant_builder_end(&builder);
}

// Blocks for up to `limit`. An error and a timeout both count as no answer. Without NO_AUTO_START
// the bus could launch a program for the name instead of reaching the one that runs.
bool activate(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds limit) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, name.c_str(), object_path().c_str(), "org.gtk.Application", "Activate",
      g_variant_new("(@a{sv})", platform_data()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(limit.count()), nullptr, &error);
  if (reply == nullptr) g_debug("second start: no answer on the bus (%s)", error->message);
  return reply != nullptr;
}

// Xlib's default handler ends the process on an error, and the holder's window can vanish between
// any two requests.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// Xlib hands over format 32 items as C longs, 8 bytes each on 64-bit Linux, hence the cast. A
// missing property or one of another type gives no value.
std::optional<unsigned long> cardinal(Display* display, Window window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// The length 256 counts 32-bit units, so at most 1024 bytes are read. Any text type is accepted; a
// failure gives an empty string.
std::string text_property(Display* display, Window window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, window, name, 0, 256, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    value.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// A timestamp of the X server's now: a request of the player's, as the start is.
Time server_time(Display* display) {
  const Window probe =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // Must come before the property is changed: without the selection no event would arrive and
  // XWindowEvent would wait forever.
  XSelectInput(display, probe, PropertyChangeMask);
  const Atom atom = XInternAtom(display, "_TK_TIME", False);
  // Appending nothing leaves the property's content alone, yet the server still reports a change,
  // stamped with its time.
  XChangeProperty(display, probe, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, probe, PropertyChangeMask, &event);
  XDestroyWindow(display, probe);
  return event.xproperty.time;
}

// The window manager brings the holder's window to the front: asked as a pager asks, for the
// player (the holder need not answer, nor be able to).
bool raise_window(const std::optional<std::string>& display_name, const InstanceRecord& holder) {
  Display* display = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
  if (display == nullptr) return false;
  // The handler is shared by the whole process, so the previous one is put back before returning.
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  const Window window = holder.window;
  // The holder's own window on this display, not one that happens to have its number.
  const bool holders = cardinal(display, window, XInternAtom(display, "_NET_WM_PID", False)) ==
                           static_cast<unsigned long>(holder.pid) &&
                       text_property(display, window, XA_WM_CLIENT_MACHINE) == holder.host;
  // A missing process property is an empty optional, which equals no process id, so such a window
  // is left alone.
  if (holders) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the player's request
    event.xclient.data.l[1] = static_cast<long>(server_time(display));
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Waits until the server has handled the request, so that its errors arrive while they are
    // still ignored. The result then says that the request was sent, not that the window came up.
    XSync(display, False);
  } else {
    g_debug("second start: window 0x%lx is not the running start's", window);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return holders;
}

// Nothing could be asked or brought to the front: a window of this start's own says so.
void say_already_open(Language language, long pid, int& argc, char**& argv) {
  // Written before GTK is tried, so the message gets out even where no display can be opened.
  write_stderr_line("tarvik-korvo: the game is already open (process " + std::to_string(pid) +
                    ") but does not answer, and its window could not be brought to the front");
  if (!gtk_init_check(&argc, &argv)) return;
  const AlreadyOpenTexts texts = already_open_texts(language);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_CLOSE, "%s", texts.title.data());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.detail.data());
  gtk_window_set_title(GTK_WINDOW(dialog), "TARVIK : KORVO");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // No main loop runs after this, so the dialog's removal is sent to the display here.
  gdk_display_flush(gdk_display_get_default());
}

}  // namespace

HandOver hand_over_to_running_start(InstanceLock& lock, GDBusConnection* bus, Language language,
                                    const std::optional<std::string>& display, int& argc,
                                    char**& argv) {
  const Clock::time_point deadline = Clock::now() + HAND_OVER_LIMIT;
  // A unique bus name means something on its own bus only, so the holder's bus must have the same
  // id before its name is called.
  const std::string our_bus = bus != nullptr ? g_dbus_connection_get_guid(bus) : "";
  HandOverFacts facts;
  // Kept outside the loop, so the last message can name the process from an earlier turn if the
  // record can no longer be read.
  long pid = 0;
  while (true) {
    if (lock.take_again()) {
      g_debug("second start: the running start ended meanwhile");
      return HandOver::Primary;
    }
    const std::optional<InstanceRecord> holder = lock.holder();
    if (holder) pid = holder->pid;
    // The facts about the holder and the time are renewed each turn, while the two "tried" marks
    // last for the whole loop. Both holder facts are false without a record, and the steps below
    // that dereference it count on that.
    facts.holder_on_our_bus = holder && !our_bus.empty() && holder->bus_id == our_bus;
    facts.holder_window = holder && holder->window != 0;
    facts.time_left = Clock::now() < deadline;
    switch (next_hand_over_step(facts)) {
      case HandOverStep::Activate: {
        facts.activate_tried = true;
        // With 4800 ms left the call gets 3000 (ACTIVATE_LIMIT), with 1500 left it gets 1500, and
        // past the deadline it still gets POLL's 50.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (activate(bus, holder->bus_name,
                     std::clamp<std::chrono::milliseconds>(left, POLL, ACTIVATE_LIMIT))) {
          g_debug("second start: the running start shows its window");
          return HandOver::Done;
        }
        break;
      }
      case HandOverStep::Raise:
        facts.raise_tried = true;
        if (raise_window(display, *holder)) {
          // A holder that was never asked on the bus has not failed to answer, so nothing is
          // written to standard error for it.
          if (facts.activate_tried) {
            write_stderr_line("tarvik-korvo: the game is already open (process " +
                              std::to_string(holder->pid) +
                              ") but does not answer; its window was brought to the front");
          }
          g_debug("second start: the window manager brings the running start's window");
          return HandOver::Done;
        }
        break;
      case HandOverStep::Wait:
        std::this_thread::sleep_for(POLL);
        break;
      case HandOverStep::GiveUp:
        // Blocks until the player closes the dialog, if one can be shown.
        say_already_open(language, pid, argc, argv);
        return HandOver::Done;
    }
  }
}

InstanceRecord this_start(GDBusConnection* bus, unsigned long window) {
  InstanceRecord record;
  record.pid = static_cast<long>(getpid());
  record.window = window;
  if (bus != nullptr) {
    const gchar* name = g_dbus_connection_get_unique_name(bus);
    // The id and the name are stored together or not at all, since a later start needs both to
    // make its call.
    if (name != nullptr) {
      record.bus_id = g_dbus_connection_get_guid(bus);
      record.bus_name = name;
    }
  }
  // As the window system is told (WM_CLIENT_MACHINE): a window of that number on another machine
  // is not this one.
  record.host = g_get_host_name();
  return record;
}
