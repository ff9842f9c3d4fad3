#pragma once

#include <optional>
#include <string>

// Which of the mouse's side buttons are held; one per view, main thread only.
struct SideButtonState {
  bool back_held = false;     // button 8
  bool forward_held = false;  // button 9
};

// A pointer button press or release on the view, as the window system reports it.
struct PointerButtonEvent {
  bool press = true;
  unsigned button = 0;
  double x = 0, y = 0;  // widget coordinates
  bool button1_held = false, button2_held = false, button3_held = false;
  bool ctrl = false, alt = false, shift = false, super = false;
  unsigned click_count = 0;  // 0 when the window system gives none
};

// For the back (8) and forward (9) buttons: updates the state and returns the script that hands
// the page a DOM mouse event and, on release, moves through history unless a listener called
// preventDefault. Nothing for any other button: WebKit handles those itself.
std::optional<std::string> side_button_script(SideButtonState& state, const PointerButtonEvent& event,
                                              double zoom_level, bool zoom_text_only);
