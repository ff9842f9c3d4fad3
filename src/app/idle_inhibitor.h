#pragma once

#include <gtk/gtk.h>

// Keeps the screen awake while the player plays: a gamepad does not reset the desktop's idle
// timer. Holds an idle inhibition (never suspend, logout or user switching) exactly while the
// window is full screen (F11 or the game's own), the active window, and shows a web page, not the
// built-in page. Without a session manager or portal on the bus nothing happens. Main thread.
class IdleInhibitor {
 public:
  IdleInhibitor(GtkApplication* application, GtkWindow* window);
  ~IdleInhibitor();  // releases the inhibition
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  void set_web_page_shown(bool shown);

 private:
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  void update();

  GtkApplication* application_;
  GtkWindow* window_;
  bool fullscreen_ = false;
  bool active_ = false;
  bool web_page_ = false;
  bool held_ = false;  // asked for; `cookie_` is 0 when nobody on the bus took it
  guint cookie_ = 0;
};
