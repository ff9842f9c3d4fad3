/*
 * Combines window state, page kind and pad use into one idle inhibition. The window signals,
 * set_web_page_shown() and pad_used() each store their fact and call update(), which asks
 * keep_screen_awake() and passes only a changed answer to hold_. An answer may name a time to ask
 * again; a timeout then runs update() without new input.
 */
#include "app/idle_inhibitor.h"

#include <memory>
#include <string>

#include "app/screen_awake.h"

namespace {

// The cookie is shared because std::function may copy the lambda, and a release through one copy
// must find what another stored.
IdleInhibitor::Hold session_inhibition(GtkApplication* application, GtkWindow* window) {
  auto cookie = std::make_shared<guint>(0);  // 0 when nobody on the bus took it
  return [application, window, cookie](bool hold, std::string_view reason) {
    // A second hold in a row would overwrite the first cookie; update() calls only on a change.
    if (hold) {
      *cookie = gtk_application_inhibit(application, window, GTK_APPLICATION_INHIBIT_IDLE,
                                        std::string(reason).c_str());
    } else if (*cookie != 0) {
      gtk_application_uninhibit(application, *cookie);
      *cookie = 0;
      // The call is on its way only once flushed; the process may end right after this.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application))) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
    }
  };
}

}  // namespace

IdleInhibitor::IdleInhibitor(GtkApplication* application, GtkWindow* window)
    : IdleInhibitor(window, session_inhibition(application, window)) {}

IdleInhibitor::IdleInhibitor(GtkWindow* window, Hold hold)
    : window_(window), hold_(std::move(hold)) {
  // Before the window is realized there is no GdkWindow, and fullscreen_ waits for the first state
  // event.
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    fullscreen_ = (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  active_ = gtk_window_is_active(window) != FALSE;
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
}

// Handlers and timeout carry a bare pointer to this object, so they go before the release. The
// window must still exist here.
IdleInhibitor::~IdleInhibitor() {
  g_signal_handlers_disconnect_by_data(window_, this);
  if (ask_again_ != 0) g_source_remove(ask_again_);
  if (held_) hold_(false, {});
}

void IdleInhibitor::set_web_page_shown(bool shown) {
  web_page_ = shown;
  update();
}

void IdleInhibitor::pad_used() {
  last_pad_use_ = std::chrono::steady_clock::now();
  update();
}

gboolean IdleInhibitor::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& inhibitor = *static_cast<IdleInhibitor*>(self);
  inhibitor.fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  inhibitor.update();
  return FALSE;
}

void IdleInhibitor::on_active(GObject*, GParamSpec*, gpointer self) {
  auto& inhibitor = *static_cast<IdleInhibitor*>(self);
  inhibitor.active_ = gtk_window_is_active(inhibitor.window_) != FALSE;
  inhibitor.update();
}

void IdleInhibitor::update() {
  const auto now = std::chrono::steady_clock::now();
  const AwakeDecision decision =
      keep_screen_awake({fullscreen_, active_, web_page_, last_pad_use_, now});
  if (ask_again_ != 0) g_source_remove(ask_again_);
  ask_again_ = 0;
  if (decision.ask_again) {
    // Rounded up so the timeout does not come early: 1.2 ms left becomes 2 ms.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*decision.ask_again - now).count();
    ask_again_ = g_timeout_add(
        static_cast<guint>(wait),
        [](gpointer self) {
          auto& inhibitor = *static_cast<IdleInhibitor*>(self);
          // This source ends by its return value; with the id kept, update() would remove it as
          // well.
          inhibitor.ask_again_ = 0;
          inhibitor.update();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  if (decision.hold == held_) return;
  held_ = decision.hold;
  hold_(held_, decision.reason);
}
