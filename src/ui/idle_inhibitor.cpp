/*
 * Gathers what GTK signals, the view and the pads report about one window into a few fields, then
 * lets keep_screen_awake() judge them. Reports are stored first and judged in update(), which sets
 * the timer and passes hold_ a decision only when it differs from held_. Key and pointer input
 * during a hold skips that step and is found when the timer fires. One constructor builds hold_ on
 * the desktop's inhibition, the other takes a function in its place.
 */
#include "ui/idle_inhibitor.h"

#include <memory>
#include <string>

#include "common/stderr_line.h"
#include "desktop/desktop_inhibition.h"
#include "desktop/screen_awake.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace {

// The desktop's inhibition, asked for the application and its window.
IdleInhibitor::Hold desktop_inhibition(GtkApplication* application, GtkWindow* window) {
  DesktopInhibition::Asker asker;
  if (const gchar* id = g_application_get_application_id(G_APPLICATION(application))) {
    asker.app_id = id;
  }
#ifdef GDK_WINDOWING_X11
  // A GdkWindow exists only once the widget is realized. Before that, or on a display other than
  // X11, the asker is given no window.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    const auto xid = gdk_x11_window_get_xid(surface);
    asker.x11_window = static_cast<guint32>(xid);
    // The portal's form for an X11 parent window, with the id in hexadecimal: 62914567 gives
    // "x11:3c00007".
    g_autofree gchar* handle = g_strdup_printf("x11:%lx", static_cast<unsigned long>(xid));
    asker.portal_window = handle;
  }
#endif
  // Shared because std::function needs a callable that can be copied; the returned function and
  // its copies keep the one inhibition alive between calls.
  auto inhibition = std::make_shared<DesktopInhibition>(
      g_application_get_dbus_connection(G_APPLICATION(application)), std::move(asker),
      [](const std::string& line) { write_stderr_line(line); });
  return [inhibition](bool hold, std::string_view reason) {
    if (hold) {
      inhibition->hold(reason);
    } else {
      inhibition->let_go();
    }
  };
}

}  // namespace

IdleInhibitor::IdleInhibitor(GtkApplication* application, GtkWindow* window)
    : IdleInhibitor(window, desktop_inhibition(application, window)) {}

IdleInhibitor::IdleInhibitor(GtkWindow* window, Hold hold)
    : window_(window), hold_(std::move(hold)) {
  // window-state-event tells of changes only, so a window already full screen is read here. No
  // decision is made yet: the first report brings it.
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    fullscreen_ = (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  active_ = gtk_window_is_active(window) != FALSE;
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  // Seen on the way down to the widget the event is for (the web view takes every key and pointer
  // event there): controllers that only listen, taking nothing.
  GtkWidget* widget = GTK_WIDGET(window);
  // In GTK 3 the widget does not own its controllers: they listen only as long as controllers_
  // keeps them.
  controllers_.push_back(adopt(gtk_event_controller_key_new(widget)));
  g_signal_connect_swapped(controllers_.back().get(), "key-pressed", G_CALLBACK(on_key), this);
  controllers_.push_back(adopt(gtk_event_controller_motion_new(widget)));
  g_signal_connect_swapped(controllers_.back().get(), "motion", G_CALLBACK(on_input), this);
  controllers_.push_back(
      adopt(gtk_event_controller_scroll_new(widget, GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES)));
  g_signal_connect_swapped(controllers_.back().get(), "scroll", G_CALLBACK(on_input), this);
  controllers_.push_back(adopt(GTK_EVENT_CONTROLLER(gtk_gesture_multi_press_new(widget))));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(controllers_.back().get()), 0);  // any
  g_signal_connect_swapped(controllers_.back().get(), "pressed", G_CALLBACK(on_input), this);
  for (auto& controller : controllers_) {
    gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_CAPTURE);
  }
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
}

IdleInhibitor::~IdleInhibitor() {
  // The window must still exist here. Its signals, the controllers' and the timer all carry this
  // object's address, so each is cut off before the object goes.
  g_signal_handlers_disconnect_by_data(window_, this);
  for (auto& controller : controllers_) {
    g_signal_handlers_disconnect_by_data(controller.get(), this);
  }
  ask_again_.cancel();
  if (held_) hold_(false, {});
}

void IdleInhibitor::set_web_page_shown(bool shown) {
  web_page_ = shown;
  update();
}

void IdleInhibitor::pad_used() {
  last_pad_use_ = last_input_ = std::chrono::steady_clock::now();
  update();
}

void IdleInhibitor::input() {
  last_input_ = std::chrono::steady_clock::now();
  // While held, the timer that asks again when the hold runs out finds the newer input then; the
  // pointer's every motion need not move it.
  if (!held_) update();
}

gboolean IdleInhibitor::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& inhibitor = *static_cast<IdleInhibitor*>(self);
  // The event carries the whole state, so one about focus alone still has the full-screen bit;
  // only the step from off to on counts as input. That is why fullscreen_ is compared before it is
  // overwritten.
  const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Going full screen is the player's doing (F11, or a click in the game).
  if (fullscreen && !inhibitor.fullscreen_) {
    inhibitor.last_input_ = std::chrono::steady_clock::now();
  }
  inhibitor.fullscreen_ = fullscreen;
  inhibitor.update();
  return FALSE;
}

void IdleInhibitor::on_active(GObject*, GParamSpec*, gpointer self) {
  auto& inhibitor = *static_cast<IdleInhibitor*>(self);
  inhibitor.active_ = gtk_window_is_active(inhibitor.window_) != FALSE;
  inhibitor.update();
}

void IdleInhibitor::on_input(gpointer self) {
  static_cast<IdleInhibitor*>(self)->input();
}

gboolean IdleInhibitor::on_key(gpointer self) {
  static_cast<IdleInhibitor*>(self)->input();
  return FALSE;  // the key goes on to the window and the page
}

void IdleInhibitor::update() {
  const auto now = std::chrono::steady_clock::now();
  const AwakeDecision decision = keep_screen_awake({.fullscreen = fullscreen_,
                                                    .active = active_,
                                                    .web_page = web_page_,
                                                    .last_pad_use = last_pad_use_,
                                                    .last_input = last_input_,
                                                    .now = now});
  if (decision.ask_again) {
    // Rounded up: 1500.2 ms left becomes 1501. Rounded down, the timer could fire before the
    // moment it waits for.
    ask_again_.arm(std::chrono::ceil<std::chrono::milliseconds>(*decision.ask_again - now),
                   [this] { update(); });
  } else {
    ask_again_.cancel();
  }
  // Checked after the timer, which must follow newer input even when the hold stays. A new reason
  // alone does not reach hold_.
  if (decision.hold == held_) return;
  g_debug("screen awake: %s", decision.hold ? std::string(decision.reason).c_str() : "let go");
  held_ = decision.hold;
  hold_(held_, decision.reason);
}
