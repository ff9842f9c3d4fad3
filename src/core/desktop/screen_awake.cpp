#include "desktop/screen_awake.h"

#include <cmath>

namespace {

constexpr unsigned BTN_SOUTH_CODE = 0x130, BTN_SELECT_CODE = 0x13a, BTN_START_CODE = 0x13b;
// A stick at rest wanders a little around its centre; only a push this far counts.
constexpr double STICK_DEAD_ZONE = 0.5;

}  // namespace

AwakeDecision keep_screen_awake(const AwakeInputs& inputs) {
  using TimePoint = std::chrono::steady_clock::time_point;
  // Until when a hold that started at `last` lasts, if it still does.
  const auto lasts = [&](const std::optional<TimePoint>& last,
                         std::chrono::minutes hold) -> std::optional<TimePoint> {
    if (last && inputs.now < *last + hold) return *last + hold;
    return std::nullopt;
  };
  const std::optional<TimePoint> input_until =
      inputs.fullscreen ? lasts(inputs.last_input, INPUT_HOLD) : std::nullopt;
  const std::optional<TimePoint> pad_until = lasts(inputs.last_pad_use, PAD_HOLD);
  AwakeDecision decision;
  if (!inputs.active || !inputs.web_page) return decision;
  if (input_until) {
    decision = {true, "Playing in full screen", std::nullopt};
  } else if (pad_until) {
    decision = {true, "Playing with a gamepad", std::nullopt};
  }
  // Asked again when the first hold that counts now runs out.
  decision.ask_again = input_until;
  if (pad_until && (!input_until || *pad_until < *input_until)) decision.ask_again = pad_until;
  return decision;
}

PadUse classify_pad_event(const PadEvent& event) {
  switch (event.kind) {
    case PadEvent::Kind::ButtonPress:
      return {true, event.button == BTN_SOUTH_CODE || event.button == BTN_START_CODE,
              event.button == BTN_SELECT_CODE};
    case PadEvent::Kind::Axis:
      return {std::fabs(event.axis) >= STICK_DEAD_ZONE, false};
    case PadEvent::Kind::Hat:
      return {event.hat != 0, false};
    case PadEvent::Kind::ButtonRelease:
    case PadEvent::Kind::Other:
      break;
  }
  return {};
}
