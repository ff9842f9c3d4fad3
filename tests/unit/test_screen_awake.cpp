// When the screen is kept awake, and what a gamepad's events amount to.

#include <gtest/gtest.h>

#include "desktop/screen_awake.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ScreenAwake, HeldInFullScreenUntilFiveMinutesAfterTheLastInputOrAPadsLastUse) {
  // Ten hours past the clock's epoch, so that even ago(400s) is a positive time and can't coincide
  // with a default-constructed time point.
  const Clock::time_point now = Clock::time_point() + 10h;
  // An empty optional means it has not happened at all, which is distinct from any time, however
  // old.
  const std::optional<Clock::time_point> never;
  const auto ago = [&](std::chrono::seconds span) { return std::optional(now - span); };
  // The last three fields are the expected decision. Where the screen is held, ask_again is the
  // moment the hold runs out, 300 s after the use that justifies it; where it isn't held, the
  // reason is empty and there is no such moment.
  struct Case {
    const char* name;
    bool fullscreen, active, web_page;
    std::optional<Clock::time_point> last_pad_use, last_input;
    bool hold;
    const char* reason;
    std::optional<Clock::time_point> ask_again;
  };
  // The five minutes end sharply: 299 s ago still holds, with 1 s left, and 300 s ago does not.
  // Full screen is judged first and by last_input alone: with the pad 10 s ago and the input 200 s
  // ago the answer is now + 100 s, not the pad's now + 290 s. Once the input has expired, at 400
  // s, a pad used 60 s ago still holds for its own reason until now + 240 s. Either way the window
  // must be active and show a web page.
  const Case cases[] = {
      {"full screen, a key just now", true, true, true, never, ago(0s), true,
       "Playing in full screen", now + 300s},
      {"full screen, the last input 4 min 59 s ago", true, true, true, never, ago(299s), true,
       "Playing in full screen", now + 1s},
      {"full screen, the last input 5 min ago: the player walked away", true, true, true, never,
       ago(300s), false, "", std::nullopt},
      {"full screen, no input at all", true, true, true, never, never, false, "", std::nullopt},
      {"not full screen, a key just now (the desktop counts keys itself)", false, true, true, never,
       ago(0s), false, "", std::nullopt},
      {"full screen, another window is active", true, false, true, never, ago(0s), false, "",
       std::nullopt},
      {"full screen, the built-in page", true, true, false, never, ago(0s), false, "",
       std::nullopt},
      {"a pad just now", false, true, true, ago(0s), ago(0s), true, "Playing with a gamepad",
       now + 300s},
      {"a pad 4 min 59 s ago", false, true, true, ago(299s), ago(299s), true,
       "Playing with a gamepad", now + 1s},
      {"a pad 5 min ago: let go", false, true, true, ago(300s), ago(300s), false, "", std::nullopt},
      {"a pad, another window active", false, false, true, ago(10s), ago(10s), false, "",
       std::nullopt},
      {"a pad on the built-in page", false, true, false, ago(10s), ago(10s), false, "",
       std::nullopt},
      {"a pad and full screen", true, true, true, ago(10s), ago(10s), true,
       "Playing in full screen", now + 290s},
      {"full screen, the pad more recent than a key", true, true, true, ago(10s), ago(200s), true,
       "Playing in full screen", now + 100s},
      {"full screen gone quiet, a pad used since", true, true, true, ago(60s), ago(400s), true,
       "Playing with a gamepad", now + 240s},
      {"nothing at all", false, false, false, never, never, false, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The current time is an argument, so the expected times can be compared exactly instead of
    // within a tolerance.
    const AwakeDecision decision = keep_screen_awake({.fullscreen = c.fullscreen,
                                                      .active = c.active,
                                                      .web_page = c.web_page,
                                                      .last_pad_use = c.last_pad_use,
                                                      .last_input = c.last_input,
                                                      .now = now});
    EXPECT_EQ(decision.hold, c.hold);
    EXPECT_EQ(decision.reason, c.reason);
    EXPECT_EQ(decision.ask_again, c.ask_again);
  }
}

// Classification looks at one event at a time with no state kept between calls, so a release or a
// return to rest has to come out as no use by itself.
TEST(ScreenAwake, EveryPressAStickPushedFarOrAHatIsPlayOnlyAOrStartConfirmAndSelectIsBack) {
  using Kind = PadEvent::Kind;
  struct Case {
    const char* name;
    PadEvent event;
    PadUse use;
  };
  // The values after the kind are the button code, the axis position and the hat's two directions;
  // those left out take their defaults. In the result the flags stand for play, confirm and back,
  // the last being false when omitted. A stick counts from half its travel, inclusive and in
  // either direction: -0.5 is play, -0.49 is not, which leaves room for the worn stick's 0.3.
  const Case cases[] = {
      {"south (A) pressed", {Kind::ButtonPress, 0x130}, {true, true}},
      {"Start pressed", {Kind::ButtonPress, 0x13b}, {true, true}},
      {"east (B) pressed", {Kind::ButtonPress, 0x131}, {true, false}},
      {"Select (Back) pressed", {Kind::ButtonPress, 0x13a}, {true, false, true}},
      {"Select released", {Kind::ButtonRelease, 0x13a}, {false, false, false}},
      {"a shoulder button", {Kind::ButtonPress, 0x136}, {true, false}},
      {"south released", {Kind::ButtonRelease, 0x130}, {false, false}},
      {"a stick pushed right", {Kind::Axis, 0, 0.8}, {true, false}},
      {"a stick pushed left, halfway", {Kind::Axis, 0, -0.5}, {true, false}},
      {"a stick resting off centre", {Kind::Axis, 0, 0.2}, {false, false}},
      {"a worn stick drifting at rest", {Kind::Axis, 0, 0.3}, {false, false}},
      {"a stick nearly halfway", {Kind::Axis, 0, -0.49}, {false, false}},
      {"a stick back to rest", {Kind::Axis, 0, 0.0}, {false, false}},
      {"the hat down", {Kind::Hat, 0, 0, 1}, {true, false}},
      {"the hat up", {Kind::Hat, 0, 0, -1}, {true, false}},
      {"the hat back", {Kind::Hat, 0, 0, 0}, {false, false}},
      {"anything else", {Kind::Other}, {false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_pad_event(c.event), c.use) << c.name;
}

}  // namespace
