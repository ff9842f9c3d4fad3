// Which DOM event the side buttons produce. That the page receives it and moves through its
// history is tested with a real view in gui/test_game_view.cpp.

#include <gtest/gtest.h>

#include "view/side_button.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

PointerButtonEvent button(bool press, unsigned number) {
  PointerButtonEvent event;
  event.press = press;
  event.button = number;
  event.x = 200;
  event.y = 100;
  return event;
}

TEST(SideButton, OtherButtonsAreLeftToWebKit) {
  SideButtonState state;
  for (unsigned number : {1u, 2u, 3u, 4u, 5u, 10u}) {
    EXPECT_FALSE(side_button_script(state, button(true, number), 1.0, false)) << number;
  }
  EXPECT_FALSE(state.back_held || state.forward_held);
}

TEST(SideButton, ButtonsFieldCountsHeldButtonsAfterThisEvent) {
  SideButtonState state;
  const auto back_down = *side_button_script(state, button(true, 8), 1.0, false);
  EXPECT_TRUE(contains(back_down, "new MouseEvent('mousedown', { view: window, button: 3, buttons: 8,"));
  const auto forward_down = *side_button_script(state, button(true, 9), 1.0, false);
  EXPECT_TRUE(contains(forward_down, "button: 4, buttons: 24,"));
  // Back released first while forward is still held.
  const auto back_up = *side_button_script(state, button(false, 8), 1.0, false);
  EXPECT_TRUE(contains(back_up, "new MouseEvent('mouseup', { view: window, button: 3, buttons: 16,"));
  EXPECT_TRUE(contains(back_up, "if (!e.defaultPrevented) window.history.back();"));
  const auto forward_up = *side_button_script(state, button(false, 9), 1.0, false);
  EXPECT_TRUE(contains(forward_up, "button: 4, buttons: 0,"));
  EXPECT_TRUE(contains(forward_up, "window.history.forward();"));
  EXPECT_FALSE(contains(back_down, "history")) << "only a mouseup moves through history";
}

TEST(SideButton, OtherHeldButtonsAndModifiersAreReported) {
  SideButtonState state;
  PointerButtonEvent event = button(true, 8);
  event.button1_held = event.button2_held = event.button3_held = true;
  event.ctrl = event.super = true;
  event.click_count = 2;
  const auto script = *side_button_script(state, event, 1.0, false);
  EXPECT_TRUE(contains(script, "buttons: 15,"));  // 1 + 2 (right) + 4 (middle) + 8 (back)
  EXPECT_TRUE(contains(script, "detail: 2,"));
  EXPECT_TRUE(contains(script, "ctrlKey: true, metaKey: true, shiftKey: false, altKey: false"));
  event.click_count = 0;
  EXPECT_TRUE(contains(*side_button_script(state, event, 1.0, false), "detail: 1,"));
}

TEST(SideButton, CoordinatesUndoThePageZoom) {
  struct Case {
    double zoom;
    bool text_only;
    const char* coordinates;
  };
  for (const Case& c : {Case{2.0, false, "var x = 100, y = 50;"}, Case{2.0, true, "var x = 200, y = 100;"},
                        Case{0.0, false, "var x = 200, y = 100;"}, Case{-1.0, false, "var x = 200, y = 100;"},
                        Case{0.5, false, "var x = 400, y = 200;"}}) {
    SideButtonState state;
    EXPECT_TRUE(contains(*side_button_script(state, button(true, 8), c.zoom, c.text_only), c.coordinates))
        << c.zoom << " " << c.text_only;
  }
}

}  // namespace
