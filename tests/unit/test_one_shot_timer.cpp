/*
 * Checks against real time that a OneShotTimer makes at most one call per arming, that arming
 * again replaces the pending call, and that cancelling or destroying it drops the call. Callbacks
 * run while run_for iterates GLib's default main context, so nothing fires between those calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/one_shot_timer.h"

namespace {

using namespace std::chrono_literals;

// Iterates the default main context for `duration`.
void run_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    // FALSE makes the iteration return at once when nothing is ready, so the end time is still
    // checked; the 1 ms sleep avoids a busy loop.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

TEST(OneShotTimer, FiresOnceAndOnlyWhatWasArmedLast) {
  std::vector<int> fired;
  OneShotTimer timer;
  timer.arm(20ms, [&] { fired.push_back(1); });
  timer.arm(40ms, [&] { fired.push_back(2); });  // in place of the first
  EXPECT_TRUE(timer.armed());
  // Past the first call's 20 ms but short of the second's 40 ms.
  run_for(25ms);
  EXPECT_EQ(fired, std::vector<int>{});
  run_for(100ms);
  EXPECT_EQ(fired, std::vector<int>{2});
  EXPECT_FALSE(timer.armed());
  // Armed again from its own call: fires again.
  timer.arm(10ms, [&] {
    fired.push_back(3);
    timer.arm(10ms, [&] { fired.push_back(4); });
  });
  run_for(100ms);
  EXPECT_EQ(fired, (std::vector<int>{2, 3, 4}));
}

TEST(OneShotTimer, CancelledOrDestroyedItNeverFires) {
  int fired = 0;
  OneShotTimer cancelled;
  cancelled.arm(10ms, [&] { ++fired; });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.armed());
  {
    OneShotTimer gone;
    gone.arm(10ms, [&] { ++fired; });
  }
  // Destroyed by its own call.
  auto owned = std::make_unique<OneShotTimer>();
  owned->arm(10ms, [&] {
    ++fired;
    owned.reset();
  });
  run_for(100ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(owned, nullptr);
}

}  // namespace
