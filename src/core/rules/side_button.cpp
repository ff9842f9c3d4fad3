#include "rules/side_button.h"

#include <charconv>
#include <cmath>

namespace {

std::string number(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string boolean(bool value) {
  return value ? "true" : "false";
}

// GTK's own rule: strictly within the time, at most the distance away on each axis.
unsigned count_click(LastPress& last, const PointerButtonEvent& event,
                     const ClickSettings& clicks) {
  const std::uint32_t elapsed = event.time - last.time;  // wraps like the window system's clock
  const bool repeated = last.seen && elapsed < static_cast<std::uint32_t>(clicks.time_ms) &&
                        std::fabs(event.x - last.x) <= clicks.distance &&
                        std::fabs(event.y - last.y) <= clicks.distance;
  last = {true, event.time, event.x, event.y, repeated ? last.count + 1 : 1};
  return last.count;
}

}  // namespace

SideButtonDecision decide_side_button(SideButtonState& state, const PointerButtonEvent& event,
                                      double zoom_level, bool zoom_text_only,
                                      const ClickSettings& clicks) {
  const bool back = event.button == 8;
  if (!back && event.button != 9) return {};
  // GTK repeats the second press of a double click as a separate event; the press itself has
  // already gone to the page, so this one goes nowhere, WebKit included.
  if (event.kind == PointerButtonEvent::Kind::RepeatedPress) return {true, std::nullopt};

  const bool press = event.kind == PointerButtonEvent::Kind::Press;
  // Updated first, so a mousedown counts its own button and a mouseup no longer does.
  (back ? state.back_held : state.forward_held) = press;
  LastPress& last = back ? state.back_press : state.forward_press;

  DomMouseEvent dom;
  dom.mouseup = !press;
  dom.button = back ? 3 : 4;
  dom.buttons = (event.button1_held ? 1 : 0) + (event.button3_held ? 2 : 0) +
                (event.button2_held ? 4 : 0) + (state.back_held ? 8 : 0) +
                (state.forward_held ? 16 : 0);
  // DOM coordinates are in CSS pixels: undo the page zoom, unless only text is zoomed.
  const double zoom = (zoom_text_only || !(zoom_level > 0)) ? 1.0 : zoom_level;
  dom.x = event.x / zoom;
  dom.y = event.y / zoom;
  // A release carries the count of its press.
  dom.detail = press ? count_click(last, event, clicks) : (last.seen ? last.count : 1);
  dom.ctrl = event.ctrl;
  dom.alt = event.alt;
  dom.shift = event.shift;
  dom.meta = event.super;
  if (!press) dom.history_step = back ? -1 : 1;
  return {true, dom};
}

std::string side_button_script(const DomMouseEvent& event) {
  std::string script =
      "(function() { var x = " + number(event.x) + ", y = " + number(event.y) + ";";
  script += " var el = document.elementFromPoint(x, y) || document.documentElement;";
  script += std::string(" var e = new MouseEvent('") + (event.mouseup ? "mouseup" : "mousedown") +
            "', { view: window";
  script +=
      ", button: " + std::to_string(event.button) + ", buttons: " + std::to_string(event.buttons);
  script += ", x: x, y: y, bubbles: true, detail: " + std::to_string(event.detail);
  script += ", cancelBubble: false, cancelable: true, clientX: x, clientY: y, composed: true";
  script += ", layerX: x, layerY: y, pageX: x, pageY: y";
  script += ", screenX: window.screenX + x, screenY: window.screenY + y";
  script += ", ctrlKey: " + boolean(event.ctrl) + ", metaKey: " + boolean(event.meta) +
            ", shiftKey: " + boolean(event.shift) + ", altKey: " + boolean(event.alt) + " });";
  script += " el.dispatchEvent(e);";
  // Only a web page moves through history: the built-in page (about:blank) is not one.
  if (event.history_step != 0) {
    script += std::string(" if (!e.defaultPrevented && /^https?:$/.test(location.protocol))") +
              " window.history." + (event.history_step < 0 ? "back" : "forward") + "();";
  }
  script += " })();";
  return script;
}
