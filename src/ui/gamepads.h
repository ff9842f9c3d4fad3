#pragma once

#include <libmanette.h>

#include <functional>
#include <vector>

#include "desktop/screen_awake.h"
#include "common/gobject_ptr.h"

// Watches the machine's gamepads with libmanette, as the web engine does for pages, without taking
// anything from them: each button, stick and hat of every pad with a known mapping, those plugged
// in later too, goes to `on_use` as what it amounts to. Without pads, nothing happens. Main thread.
class GamepadWatch {
 public:
  explicit GamepadWatch(std::function<void(PadUse)> on_use);
  ~GamepadWatch();
  GamepadWatch(const GamepadWatch&) = delete;
  GamepadWatch& operator=(const GamepadWatch&) = delete;

 private:
  static void on_connected(ManetteMonitor*, ManetteDevice* device, gpointer self);
  static void on_disconnected(ManetteMonitor*, ManetteDevice* device, gpointer self);
  static void on_event(ManetteDevice*, ManetteEvent* event, gpointer self);
  void watch(ManetteDevice* device);

  std::function<void(PadUse)> on_use_;
  GObjectPtr<ManetteMonitor> monitor_;
  std::vector<GObjectPtr<ManetteDevice>> devices_;
};
