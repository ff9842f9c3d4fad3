#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The last press of one side button, for counting clicks.
struct LastPress {
  bool seen = false;
  std::uint32_t time = 0;  // the window system's timestamp, in milliseconds
  double x = 0, y = 0;
  unsigned count = 0;  // the click count it was given
};

// Which of the mouse's side buttons are held, and their last presses; one per view, main thread
// only.
struct SideButtonState {
  bool back_held = false;     // button 8
  bool forward_held = false;  // button 9
  LastPress back_press, forward_press;
};

// GTK's double-click settings ("gtk-double-click-time", "gtk-double-click-distance").
struct ClickSettings {
  int time_ms = 400;
  int distance = 5;
};

// A pointer button event on the view, as the window system reports it.
struct PointerButtonEvent {
  enum class Kind {
    Press,
    // GTK's extra event after the second or third press of a quick series (GDK_2BUTTON_PRESS,
    // GDK_3BUTTON_PRESS): that press was already reported on its own.
    RepeatedPress,
    Release,
  };
  Kind kind = Kind::Press;
  unsigned button = 0;
  std::uint32_t time = 0;
  double x = 0, y = 0;  // widget coordinates
  bool button1_held = false, button2_held = false, button3_held = false;
  bool ctrl = false, alt = false, shift = false, super = false;
};

// The DOM mouse event a side button gives the page.
struct DomMouseEvent {
  bool mouseup = false;  // else mousedown
  int button = 0;        // 3 back, 4 forward
  int buttons = 0;       // the DOM's bit set of held buttons, after this event
  double x = 0, y = 0;   // CSS pixels
  unsigned detail = 1;   // click count
  bool ctrl = false, alt = false, shift = false, meta = false;
  int history_step = 0;  // on a mouseup the page did not cancel: -1 back, +1 forward
  bool operator==(const DomMouseEvent&) const = default;
};

// What becomes of a pointer button event on the view.
struct SideButtonDecision {
  bool ours = false;                   // false: WebKit handles the event itself
  std::optional<DomMouseEvent> event;  // what the page receives, if anything
};

// For the back (8) and forward (9) buttons: updates the state and says what the page receives.
// Other buttons are left to WebKit. The click count is the program's own: a press within GTK's
// double-click time and distance of the previous press of the same button counts one more.
SideButtonDecision decide_side_button(SideButtonState& state, const PointerButtonEvent& event,
                                      double zoom_level, bool zoom_text_only,
                                      const ClickSettings& clicks);

// The script that dispatches `event` in the page and, for a mouseup no listener cancelled, moves
// through the page's history, when the page is a web page (never the built-in page).
std::string side_button_script(const DomMouseEvent& event);
