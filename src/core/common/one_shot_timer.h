#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

// A GLib timeout on the default main context (the main thread's) that fires once: armed again, it
// waits anew; cancelled or destroyed, it does not fire. Not movable: the pending source points at
// it.
class OneShotTimer {
 public:
  OneShotTimer() = default;
  ~OneShotTimer() { cancel(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Calls `fire` once `wait` has passed, in place of what was armed before. `fire` may arm the
  // timer again, or destroy it.
  void arm(std::chrono::milliseconds wait, std::function<void()> fire);
  void cancel();
  bool armed() const { return source_ != 0; }

 private:
  static gboolean on_timeout(gpointer self);

  guint source_ = 0;
  std::function<void()> fire_;
};
