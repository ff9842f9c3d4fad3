#include "app/idle_inhibitor.h"

namespace {

constexpr const char* REASON = "Playing in full screen";

}  // namespace

IdleInhibitor::IdleInhibitor(GtkApplication* application, GtkWindow* window)
    : application_(application), window_(window) {
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
    fullscreen_ = (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  active_ = gtk_window_is_active(window) != FALSE;
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
}

IdleInhibitor::~IdleInhibitor() {
  g_signal_handlers_disconnect_by_data(window_, this);
  if (cookie_ != 0) {
    gtk_application_uninhibit(application_, cookie_);
    // The call is on its way only once flushed; the process may end right after this.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
}

void IdleInhibitor::set_web_page_shown(bool shown) {
  web_page_ = shown;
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
  const bool wanted = fullscreen_ && active_ && web_page_;
  if (wanted == held_) return;
  held_ = wanted;
  if (wanted) {
    cookie_ = gtk_application_inhibit(application_, window_, GTK_APPLICATION_INHIBIT_IDLE, REASON);
  } else if (cookie_ != 0) {
    gtk_application_uninhibit(application_, cookie_);
    cookie_ = 0;
  }
}
