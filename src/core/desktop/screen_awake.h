#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// How long a gamepad's last use keeps the screen awake. The desktop does not count a pad as
// activity, so the screen blanks this long after the last press once the inhibition is let go:
// as long after the last pad use as the desktop's own default idle delay (GNOME's 5 minutes) after
// the last key. Pauses shorter than that (a cut scene, a menu, reading) keep the screen on.
inline constexpr std::chrono::minutes PAD_HOLD{5};
// How long full screen keeps the screen awake after the player's last input in the window (a key,
// the pointer, a pad, going full screen): a game watched is played, but a player who walked away
// from its menu must not leave the screen on, and the desktop unlocked, all night. The same delay
// the desktop gives a key.
inline constexpr std::chrono::minutes INPUT_HOLD{5};

// What decides whether the session's idle inhibition is held.
struct AwakeInputs {
  bool fullscreen = false;  // the window is full screen (F11 or the game's own)
  bool active = false;      // it is the active window
  bool web_page = false;    // it shows a web page, not the built-in page
  std::optional<std::chrono::steady_clock::time_point> last_pad_use;
  // A key, the pointer or a pad in the window, or the window going full screen.
  std::optional<std::chrono::steady_clock::time_point> last_input;
  std::chrono::steady_clock::time_point now;
};

struct AwakeDecision {
  bool hold = false;
  std::string_view reason;  // for the session manager, while held
  // When the decision changes by itself (a pad's hold runs out), to be asked again then.
  std::optional<std::chrono::steady_clock::time_point> ask_again;
  bool operator==(const AwakeDecision&) const = default;
};

// Held while the window is active and shows a web page, and it is full screen with the player's
// last input within INPUT_HOLD, or a pad was used within PAD_HOLD:
// | active, a web page | full screen | last input   | last pad use | held, as                  |
// |--------------------|-------------|--------------|--------------|---------------------------|
// | no                 | any         | any          | any          | not held                  |
// | yes                | yes         | < 5 min ago  | any          | "Playing in full screen"  |
// | yes                | any         | any          | < 5 min ago  | "Playing with a gamepad"  |
// | yes                | any other   |              |              | not held                  |
// A game's own Screen Wake Lock is the web engine's: it holds its own inhibition for as long as
// the game asks, whatever this table says.
AwakeDecision keep_screen_awake(const AwakeInputs& inputs);

// What one event of a gamepad amounts to.
struct PadEvent {
  enum class Kind { ButtonPress, ButtonRelease, Axis, Hat, Other };
  Kind kind = Kind::Other;
  unsigned button = 0;  // evdev code, in the pad's standard mapping (BTN_SOUTH 0x130, ...)
  double axis = 0;      // -1 .. 1
  int hat = 0;          // -1, 0, 1
};
struct PadUse {
  bool play = false;     // the player is playing: keeps the screen awake
  bool confirm = false;  // the south button (A on most pads) or Start: the built-in page's button
  bool back = false;     // Back (Select): leaves another site's full screen
  bool operator==(const PadUse&) const = default;
};
PadUse classify_pad_event(const PadEvent& event);
