#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// How long the desktop may take to answer a request to keep the screen awake before the program
// says so on standard error. The request stays on its way: an answer that comes later still
// counts.
inline constexpr std::chrono::milliseconds INHIBIT_ANSWER_LIMIT{5000};
// How long letting go may wait for its message to leave when the program ends.
inline constexpr std::chrono::milliseconds INHIBIT_FLUSH_LIMIT{1000};

// The desktop's idle inhibition (never suspend, logout or user switching) over D-Bus: the session
// manager's (org.gnome.SessionManager), or where there is none the desktop portal's
// (org.freedesktop.portal.Inhibit, as inside a sandbox). Asked and let go without waiting on the
// desktop: a service that is slow or never answers costs one line on standard error, never a
// frozen game. An answer that comes when the hold is no longer wanted is let go at once. Main
// thread.
class DesktopInhibition {
 public:
  // Who asks: the application's id and its window (the X11 window's id, 0 for none; the portal's
  // "x11:<hex id>", or "" for none).
  struct Asker {
    std::string app_id;
    guint32 x11_window = 0;
    std::string portal_window;
  };
  using Report = std::function<void(const std::string& line)>;

  // Without a bus, nothing is ever held.
  DesktopInhibition(GDBusConnection* bus, Asker asker, Report report,
                    std::chrono::milliseconds answer_limit = INHIBIT_ANSWER_LIMIT);
  // Lets go, and waits for that to leave (at most INHIBIT_FLUSH_LIMIT): the program may end next.
  ~DesktopInhibition();
  DesktopInhibition(const DesktopInhibition&) = delete;
  DesktopInhibition& operator=(const DesktopInhibition&) = delete;

  void hold(std::string_view reason);
  void let_go();

 private:
  struct State;  // shared with the answers on their way, which may outlive this object
  std::shared_ptr<State> state_;
};
