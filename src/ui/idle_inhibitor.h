#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/gobject_ptr.h"
#include "common/one_shot_timer.h"

// Keeps the screen awake while the player plays: the desktop counts neither a gamepad nor a game
// watched in full screen as activity. Holds the session's idle inhibition (never suspend, logout
// or user switching) as keep_screen_awake() decides, from the window's state, what it shows, the
// player's last input in it (keys, pointer) and the last use of a pad; asks again when a hold runs
// out. Main thread.
class IdleInhibitor {
 public:
  // Holds (with a reason) or lets go of the inhibition.
  using Hold = std::function<void(bool hold, std::string_view reason)>;

  // The desktop's inhibition (its session manager's, or the portal's), on the application's bus;
  // nothing without one.
  IdleInhibitor(GtkApplication* application, GtkWindow* window);
  IdleInhibitor(GtkWindow* window, Hold hold);
  ~IdleInhibitor();  // lets go
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  void set_web_page_shown(bool shown);
  // A pad was used just now.
  void pad_used();

 private:
  // A key, the pointer or a pad in the window just now.
  void input();
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  // The listeners' signals, whatever their arguments (swapped: the inhibitor comes first).
  static void on_input(gpointer self);
  static gboolean on_key(gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  void update();

  GtkWindow* window_;
  std::vector<GObjectPtr<GtkEventController>> controllers_;  // keys, pointer, scroll, buttons
  Hold hold_;
  bool fullscreen_ = false;
  bool active_ = false;
  bool web_page_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_pad_use_;
  std::optional<std::chrono::steady_clock::time_point> last_input_;
  bool held_ = false;
  OneShotTimer ask_again_;  // asks again when a pad's hold runs out
};
