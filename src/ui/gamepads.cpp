/*
 * Watches the gamepads libmanette reports and passes what their input means to a single callback.
 * The monitor's signals keep the list of watched devices current, and each watched device sends
 * its input to on_event. There facts_of reduces the event to a plain PadEvent, classify_pad_event
 * judges it, and the callback runs only for play or confirm. Handlers hold a raw pointer to the
 * watcher, so they are disconnected before it goes.
 */
#include "ui/gamepads.h"

#include <algorithm>

namespace {

// An event of another type, or a button or hat whose getter returns false, leaves the matching
// PadEvent fields at their defaults.
PadEvent facts_of(ManetteEvent* event) {
  PadEvent facts;
  guint16 button = 0;
  guint16 axis = 0;
  switch (manette_event_get_event_type(event)) {
    case MANETTE_EVENT_BUTTON_PRESS:
    case MANETTE_EVENT_BUTTON_RELEASE:
      facts.kind = manette_event_get_event_type(event) == MANETTE_EVENT_BUTTON_PRESS
                       ? PadEvent::Kind::ButtonPress
                       : PadEvent::Kind::ButtonRelease;
      if (manette_event_get_button(event, &button)) facts.button = button;
      break;
    case MANETTE_EVENT_ABSOLUTE:
      facts.kind = PadEvent::Kind::Axis;
      (void)manette_event_get_absolute(event, &axis, &facts.axis);
      break;
    case MANETTE_EVENT_HAT: {
      facts.kind = PadEvent::Kind::Hat;
      gint8 value = 0;
      if (manette_event_get_hat(event, &axis, &value)) facts.hat = value;
      break;
    }
    default:
      break;
  }
  return facts;
}

}  // namespace

GamepadWatch::GamepadWatch(std::function<void(PadUse)> on_use)
    : on_use_(std::move(on_use)), monitor_(adopt(manette_monitor_new())) {
  g_signal_connect(monitor_.get(), "device-connected", G_CALLBACK(on_connected), this);
  g_signal_connect(monitor_.get(), "device-disconnected", G_CALLBACK(on_disconnected), this);
  // The connected signal tells only of later arrivals, so pads already plugged in are picked up
  // here.
  ManetteMonitorIter* pads = manette_monitor_iterate(monitor_.get());
  ManetteDevice* device = nullptr;
  while (manette_monitor_iter_next(pads, &device)) watch(device);
  manette_monitor_iter_free(pads);
}

GamepadWatch::~GamepadWatch() {
  // A device can outlive this reference to it, and its handlers would then call on_event with a
  // destroyed watcher.
  for (auto& device : devices_) g_signal_handlers_disconnect_by_data(device.get(), this);
  g_signal_handlers_disconnect_by_data(monitor_.get(), this);
}

void GamepadWatch::watch(ManetteDevice* device) {
  g_debug("gamepad: %s", manette_device_get_name(device));
  devices_.push_back(retain(device));
  // The pad in its standard mapping, as pages see it (not its raw codes).
  for (const char* signal :
       {"button-press-event", "button-release-event", "absolute-axis-event", "hat-axis-event"}) {
    // One handler serves all four signals, since facts_of tells them apart by the event's own
    // type.
    g_signal_connect(device, signal, G_CALLBACK(on_event), this);
  }
}

void GamepadWatch::on_connected(ManetteMonitor*, ManetteDevice* device, gpointer self) {
  static_cast<GamepadWatch*>(self)->watch(device);
}

void GamepadWatch::on_disconnected(ManetteMonitor*, ManetteDevice* device, gpointer self) {
  auto& devices = static_cast<GamepadWatch*>(self)->devices_;
  // Dropping the reference alone would not disconnect the handlers while something else still
  // holds the device.
  g_signal_handlers_disconnect_by_data(device, self);
  std::erase_if(devices, [device](const auto& watched) { return watched.get() == device; });
}

void GamepadWatch::on_event(ManetteDevice*, ManetteEvent* event, gpointer self) {
  const PadUse use = classify_pad_event(facts_of(event));
  if (use.play || use.confirm) static_cast<GamepadWatch*>(self)->on_use_(use);
}
