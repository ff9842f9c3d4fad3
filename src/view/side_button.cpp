/*
 * Builds the text of a script that replays one side button press or release inside the page;
 * nothing is run here. What carries over between calls is the caller's SideButtonState, so a
 * release that never arrives leaves its button counted as held in later events.
 */
#include "view/side_button.h"

#include <charconv>

namespace {

// std::to_chars ignores the locale, so the decimal point stays a dot; a comma would break the
// script's syntax.
std::string number(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::string> side_button_script(SideButtonState& state, const PointerButtonEvent& event,
                                              double zoom_level, bool zoom_text_only) {
  const bool back = event.button == 8;
  if (!back && event.button != 9) return std::nullopt;

  // Updated first, so a mousedown counts its own button and a mouseup no longer does.
  (back ? state.back_held : state.forward_held) = event.press;

  const int dom_button = back ? 3 : 4;
  // The DOM mask puts right at 2 and middle at 4, hence button3 before button2. Back pressed while
  // left is held gives 1 + 8 = 9.
  const int buttons = (event.button1_held ? 1 : 0) + (event.button3_held ? 2 : 0) +
                      (event.button2_held ? 4 : 0) + (state.back_held ? 8 : 0) +
                      (state.forward_held ? 16 : 0);
  // DOM coordinates are in CSS pixels: undo the page zoom, unless only text is zoomed.
  const double zoom = (zoom_text_only || !(zoom_level > 0)) ? 1.0 : zoom_level;
  const unsigned detail = event.click_count == 0 ? 1 : event.click_count;

  std::string script = "(function() { var x = " + number(event.x / zoom) +
                       ", y = " + number(event.y / zoom) + ";";
  // elementFromPoint gives null outside the viewport, as when a drag ends there; the root element
  // then takes the event.
  script += " var el = document.elementFromPoint(x, y) || document.documentElement;";
  script += std::string(" var e = new MouseEvent('") + (event.press ? "mousedown" : "mouseup") +
            "', { view: window";
  script += ", button: " + std::to_string(dom_button) + ", buttons: " + std::to_string(buttons);
  script += ", x: x, y: y, bubbles: true, detail: " + std::to_string(detail);
  script += ", cancelBubble: false, cancelable: true, clientX: x, clientY: y, composed: true";
  script += ", layerX: x, layerY: y, pageX: x, pageY: y";
  script += ", screenX: window.screenX + x, screenY: window.screenY + y";
  script += ", ctrlKey: " + boolean(event.ctrl) + ", metaKey: " + boolean(event.super) +
            ", shiftKey: " + boolean(event.shift) + ", altKey: " + boolean(event.alt) + " });";
  script += " el.dispatchEvent(e);";
  if (!event.press) {
    // dispatchEvent runs the listeners synchronously, so defaultPrevented is already settled here.
    script += std::string(" if (!e.defaultPrevented) window.history.") +
              (back ? "back" : "forward") + "();";
  }
  script += " })();";
  return script;
}
