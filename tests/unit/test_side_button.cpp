// What the page receives for the side buttons. That the page really gets these events, and moves
// through its history, is tested with a real view in gui/test_game_view.cpp.

#include <gtest/gtest.h>

#include "rules/side_button.h"

namespace {

using Kind = PointerButtonEvent::Kind;

// The default point (200, 100) is what the zoom cases further down divide.
PointerButtonEvent button(Kind kind, unsigned number, std::uint32_t time = 0, double x = 200,
                          double y = 100) {
  PointerButtonEvent event;
  event.kind = kind;
  event.button = number;
  event.time = time;
  event.x = x;
  event.y = y;
  return event;
}

// Double-click time in milliseconds, then distance. Fixed here so that the click counts don't
// depend on the settings of the desktop running the tests.
const ClickSettings kGtkDefaults{400, 5};

// For events that must reach the page. The expectations don't stop the test, so value_or supplies
// a default event where reading an empty optional would be undefined. The state is passed by
// reference and carries held buttons and click counts from one call to the next.
DomMouseEvent dom(SideButtonState& state, const PointerButtonEvent& event, double zoom = 1.0,
                  bool text_only = false) {
  const SideButtonDecision decision =
      decide_side_button(state, event, zoom, text_only, kGtkDefaults);
  EXPECT_TRUE(decision.ours);
  EXPECT_TRUE(decision.event.has_value());
  return decision.event.value_or(DomMouseEvent{});
}

TEST(SideButton, OtherButtonsAreLeftToWebKit) {
  SideButtonState state;
  for (unsigned number : {1u, 2u, 3u, 4u, 5u, 10u}) {
    for (Kind kind : {Kind::Press, Kind::RepeatedPress, Kind::Release}) {
      const auto decision =
          decide_side_button(state, button(kind, number), 1.0, false, kGtkDefaults);
      EXPECT_FALSE(decision.ours) << number;
      EXPECT_FALSE(decision.event.has_value()) << number;
    }
  }
  // One state went through all 18 calls, so a foreign button that marked a side button as held at
  // any step would show here.
  EXPECT_FALSE(state.back_held || state.forward_held);
}

TEST(SideButton, ButtonsFieldCountsHeldButtonsAfterThisEventAndMouseupsMoveThroughHistory) {
  SideButtonState state;
  struct Step {
    Kind kind;
    unsigned number;
    bool mouseup;
    int button, buttons, history_step;
  };
  // Both held, back released first.
  const Step steps[] = {
      {Kind::Press, 8, false, 3, 8, 0},
      {Kind::Press, 9, false, 4, 24, 0},
      {Kind::Release, 8, true, 3, 16, -1},
      {Kind::Release, 9, true, 4, 0, 1},
  };
  for (const Step& step : steps) {
    const DomMouseEvent event = dom(state, button(step.kind, step.number));
    EXPECT_EQ(event.mouseup, step.mouseup);
    EXPECT_EQ(event.button, step.button);
    EXPECT_EQ(event.buttons, step.buttons);
    EXPECT_EQ(event.history_step, step.history_step);
  }
}

TEST(SideButton, OtherHeldButtonsAndModifiersAreReported) {
  // The DOM's bits: 1 primary (GTK's button 1), 2 secondary (button 3), 4 auxiliary (button 2).
  struct Case {
    bool first, second, third;
    int buttons;
  };
  // Each sum includes 8 for the back button being pressed by this very event. GTK's buttons 2 and
  // 3 swap order in the DOM's bits, hence 4 for the second and 2 for the third; all together give
  // 1 + 4 + 2 + 8 = 15.
  for (const Case& c : {Case{true, false, false, 1 + 8}, Case{false, true, false, 4 + 8},
                        Case{false, false, true, 2 + 8}, Case{true, true, true, 15}}) {
    SideButtonState state;
    PointerButtonEvent event = button(Kind::Press, 8);
    event.button1_held = c.first;
    event.button2_held = c.second;
    event.button3_held = c.third;
    EXPECT_EQ(dom(state, event).buttons, c.buttons) << c.first << c.second << c.third;
  }
  SideButtonState state;
  PointerButtonEvent event = button(Kind::Press, 8);
  event.ctrl = event.super = true;
  const DomMouseEvent down = dom(state, event);
  EXPECT_TRUE(down.ctrl);
  EXPECT_TRUE(down.meta);
  EXPECT_FALSE(down.shift);
  EXPECT_FALSE(down.alt);
  // The same state sees a second press with the opposite modifiers, which shows that they are read
  // from each event and not remembered.
  event.ctrl = event.super = false;
  event.shift = event.alt = true;
  const DomMouseEvent other = dom(state, event);
  EXPECT_FALSE(other.ctrl || other.meta);
  EXPECT_TRUE(other.shift && other.alt);
}

TEST(SideButton, CoordinatesUndoThePageZoomUnlessOnlyTextIsZoomed) {
  struct Case {
    double zoom;
    bool text_only;
    double x, y;
  };
  // The point is divided by the zoom: 200 / 2.0 = 100 and 200 / 0.5 = 400. Text-only zoom leaves
  // it as it is, and so does a zoom of zero or below, which would otherwise divide by zero or flip
  // the sign.
  for (const Case& c :
       {Case{2.0, false, 100, 50}, Case{2.0, true, 200, 100}, Case{0.0, false, 200, 100},
        Case{-1.0, false, 200, 100}, Case{0.5, false, 400, 200}}) {
    SideButtonState state;
    const DomMouseEvent event = dom(state, button(Kind::Press, 8), c.zoom, c.text_only);
    EXPECT_EQ(event.x, c.x) << c.zoom << " " << c.text_only;
    EXPECT_EQ(event.y, c.y) << c.zoom << " " << c.text_only;
  }
}

TEST(SideButton, ClicksAreCountedWithinGtksDoubleClickTimeAndDistance) {
  // The expected detail is the click count, which a release repeats from its button's latest
  // press. y comes last so that cases along one row can leave it out.
  struct Event {
    Kind kind;
    unsigned number;
    std::uint32_t time;
    double x;
    int detail;  // 0: nothing reaches the page
    double y = 100;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  // Each press is compared with the previous press of the same button, not with the first of the
  // series. Time is strict: 1400 - 1000 = 400 starts over, 1799 - 1400 = 399 counts as 2. Distance
  // is inclusive and taken per axis: 6 pixels is too far, 5 is near enough, and 5 on both axes
  // still counts although the diagonal is about 7. Across the clock's wrap the unsigned difference
  // is 0x110, or 272 ms, so the second press counts.
  const Case cases[] = {
      {"double click: GTK's extra press goes nowhere",
       {{Kind::Press, 8, 1000, 200, 1},
        {Kind::Release, 8, 1050, 200, 1},
        {Kind::Press, 8, 1130, 200, 2},
        {Kind::RepeatedPress, 8, 1130, 200, 0},
        {Kind::Release, 8, 1180, 200, 2}}},
      {"triple click",
       {{Kind::Press, 9, 0, 200, 1},
        {Kind::Press, 9, 100, 200, 2},
        {Kind::Press, 9, 200, 200, 3},
        {Kind::Release, 9, 250, 200, 3}}},
      {"too slow: the double-click time is a strict limit",
       {{Kind::Press, 8, 1000, 200, 1},
        {Kind::Press, 8, 1400, 200, 1},
        {Kind::Press, 8, 1799, 200, 2}}},
      {"too far, then just near enough",
       {{Kind::Press, 8, 0, 200, 1}, {Kind::Press, 8, 50, 206, 1}, {Kind::Press, 8, 100, 201, 2}}},
      {"too far down, then just near enough up",
       {{Kind::Press, 8, 0, 200, 1, 100},
        {Kind::Press, 8, 50, 200, 1, 106},
        {Kind::Press, 8, 100, 200, 2, 101}}},
      {"near enough on both axes at once",
       {{Kind::Press, 9, 0, 200, 1, 100}, {Kind::Press, 9, 50, 195, 2, 105}}},
      {"each button counts its own presses",
       {{Kind::Press, 8, 0, 200, 1},
        {Kind::Press, 9, 50, 200, 1},
        {Kind::Press, 8, 100, 200, 2},
        {Kind::Release, 9, 120, 200, 1}}},
      {"the clock wraps",
       {{Kind::Press, 8, 0xFFFFFF00u, 200, 1}, {Kind::Press, 8, 0x00000010u, 200, 2}}},
      {"a release without a press", {{Kind::Release, 8, 0, 200, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SideButtonState state;
    for (const Event& e : c.events) {
      const auto decision = decide_side_button(state, button(e.kind, e.number, e.time, e.x, e.y),
                                               1.0, false, kGtkDefaults);
      EXPECT_TRUE(decision.ours);
      // Even a swallowed event is expected to be ours: it must reach neither the page nor WebKit's
      // own handling.
      if (e.detail == 0) {
        EXPECT_FALSE(decision.event.has_value()) << "at " << e.time;
      } else {
        // Stops the test here, since the next line reads through the optional.
        ASSERT_TRUE(decision.event.has_value()) << "at " << e.time;
        EXPECT_EQ(decision.event->detail, static_cast<unsigned>(e.detail)) << "at " << e.time;
      }
    }
  }
  // The repeated press changes nothing: the release after it still reports the buttons held.
  SideButtonState state;
  dom(state, button(Kind::Press, 8));
  EXPECT_FALSE(
      decide_side_button(state, button(Kind::RepeatedPress, 9), 1.0, false, kGtkDefaults).event);
  // 0 and not 16: the repeated press of button 9 came without a plain press before it and did not
  // mark forward as held.
  EXPECT_EQ(dom(state, button(Kind::Release, 8)).buttons, 0);
}

}  // namespace
