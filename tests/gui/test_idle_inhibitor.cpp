// The idle inhibitor on a real window: what the window manager and the view tell it decides
// whether the session's idle inhibition is held.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "desktop/desktop_inhibition.h"
#include "fake_desktop.h"
#include "gui_support.h"
#include "ui/idle_inhibitor.h"

namespace {

class IdleInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_widget_show_all(window_);
    other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(other_);
    window_manager_.emplace();  // full screen and focus are the window manager's
    ASSERT_TRUE(focus_window(window_));
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }));
  }
  void TearDown() override {
    gtk_widget_destroy(other_);
    gtk_widget_destroy(window_);
    window_manager_.reset();
  }

  // The holds since the last look: "hold REASON" or "let go".
  std::vector<std::string> holds() { return std::exchange(holds_, {}); }
  IdleInhibitor::Hold recorder() {
    return [this](bool hold, std::string_view reason) {
      holds_.push_back(hold ? "hold " + std::string(reason) : "let go");
    };
  }
  bool fullscreen() const {
    return (gdk_window_get_state(gtk_widget_get_window(window_)) & GDK_WINDOW_STATE_FULLSCREEN) !=
           0;
  }
  // Runs the main context until the window's state is as wanted, then a little longer, so that
  // everything the window system says about it has been heard.
  void settle(const std::function<bool()>& done) {
    EXPECT_TRUE(run_until(done, 5s));
    run_for(200ms);
  }

  std::optional<WindowManager> window_manager_;
  GtkWidget* window_ = nullptr;
  GtkWidget* other_ = nullptr;
  std::vector<std::string> holds_;
};

TEST_F(IdleInhibitorTest, HeldForAFullScreenGameInTheActiveWindowOnly) {
  auto inhibitor = std::make_unique<IdleInhibitor>(GTK_WINDOW(window_), recorder());
  inhibitor->set_web_page_shown(true);
  EXPECT_EQ(holds(), std::vector<std::string>{}) << "not full screen";

  gtk_window_fullscreen(GTK_WINDOW(window_));
  settle([&] { return fullscreen(); });
  EXPECT_EQ(holds(), std::vector<std::string>{"hold Playing in full screen"});

  // Other changes of the window's state (its focus, say) keep the full screen it still has.
  ASSERT_TRUE(focus_window(other_));
  settle([&] { return !gtk_window_is_active(GTK_WINDOW(window_)); });
  EXPECT_EQ(holds(), std::vector<std::string>{"let go"}) << "another window is active";
  ASSERT_TRUE(focus_window(window_));
  settle([&] { return gtk_window_is_active(GTK_WINDOW(window_)); });
  EXPECT_EQ(holds(), std::vector<std::string>{"hold Playing in full screen"});

  // The built-in page comes back while full screen.
  inhibitor->set_web_page_shown(false);
  EXPECT_EQ(holds(), std::vector<std::string>{"let go"});
  inhibitor->set_web_page_shown(true);
  EXPECT_EQ(holds(), std::vector<std::string>{"hold Playing in full screen"});

  gtk_window_unfullscreen(GTK_WINDOW(window_));
  settle([&] { return !fullscreen(); });
  EXPECT_EQ(holds(), std::vector<std::string>{"let go"});

  // A pad keeps it without full screen, and the inhibition goes with the program.
  inhibitor->pad_used();
  EXPECT_EQ(holds(), std::vector<std::string>{"hold Playing with a gamepad"});
  inhibitor.reset();
  EXPECT_EQ(holds(), std::vector<std::string>{"let go"});
}

class DesktopInhibitionTest : public ::testing::Test {
 protected:
  std::unique_ptr<DesktopInhibition> inhibition(
      std::chrono::milliseconds answer_limit = INHIBIT_ANSWER_LIMIT) {
    return std::make_unique<DesktopInhibition>(
        bus_.get(), DesktopInhibition::Asker{"com.example.Game", 0x3a00007, "x11:3a00007"},
        [this](const std::string& line) { lines_.push_back(line); }, answer_limit);
  }
  GObjectPtr<GDBusConnection> bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  std::vector<std::string> lines_;
};

using Calls = std::vector<std::string>;

TEST_F(DesktopInhibitionTest, TheSessionManagerHoldsUntilLetGoAndThenWhenTheProgramEnds) {
  FakeDesktop desktop({});
  auto held = inhibition();
  held->hold("Playing in full screen");
  EXPECT_EQ(desktop.calls(1), (Calls{"Inhibit 1 8 Playing in full screen"}));
  held->let_go();
  EXPECT_EQ(desktop.calls(2), (Calls{"Inhibit 1 8 Playing in full screen", "Uninhibit 1"}));
  held->hold("Playing with a gamepad");
  EXPECT_EQ(desktop.calls(3).back(), "Inhibit 2 8 Playing with a gamepad");
  held.reset();  // on its way before the program may end: no main loop turns after this
  EXPECT_EQ(desktop.calls(4).back(), "Uninhibit 2");
  EXPECT_EQ(lines_, Calls{});
}

TEST_F(DesktopInhibitionTest, AnAnswerThatComesAfterTheNeedIsLetGoAtOnce) {
  FakeDesktop desktop({"--late", "600"});
  auto held = inhibition();
  held->hold("Playing in full screen");
  held->let_go();
  EXPECT_EQ(desktop.calls(2), (Calls{"Inhibit 1 8 Playing in full screen", "Uninhibit 1"}));
  // Wanted again while the answer is on its way: no second request, and it is kept.
  held->hold("Playing in full screen");
  held->let_go();
  held->hold("Playing in full screen");
  run_for(1000ms);
  EXPECT_EQ(desktop.calls(), (Calls{"Inhibit 1 8 Playing in full screen", "Uninhibit 1",
                                    "Inhibit 2 8 Playing in full screen"}));
  held.reset();
  EXPECT_EQ(desktop.calls(4).back(), "Uninhibit 2");
  EXPECT_EQ(lines_, Calls{}) << "late, but within the limit";
}

// An answer after GDBus's own limit for a call (25 s) still counts: what it holds is let go when
// the need passes, never held for good.
TEST_F(DesktopInhibitionTest, AnAnswerAfterHalfAMinuteIsStillTheOneLetGo) {
  FakeDesktop desktop({"--late", "26000"});
  auto held = inhibition();
  held->hold("Playing in full screen");
  EXPECT_EQ(desktop.calls(1), (Calls{"Inhibit 1 8 Playing in full screen"}));
  run_for(27s);
  held->let_go();
  EXPECT_EQ(desktop.calls(2), (Calls{"Inhibit 1 8 Playing in full screen", "Uninhibit 1"}));
}

TEST_F(DesktopInhibitionTest, ADesktopThatNeverAnswersCostsOneLineAndNothingWaits) {
  FakeDesktop desktop({"--silent"});
  auto held = inhibition(300ms);
  for (int round = 0; round < 3; ++round) {
    held->hold("Playing in full screen");  // returns at once: the test would hang otherwise
    held->let_go();
  }
  EXPECT_TRUE(run_until([&] { return !lines_.empty(); }, 3s));
  run_for(700ms);
  EXPECT_EQ(lines_, Calls{"tarvik-korvo: the desktop does not answer requests to keep the screen "
                          "awake; the screen may blank during play"});
  EXPECT_EQ(desktop.calls(), Calls{"Inhibit 1 8 Playing in full screen"}) << "asked once";
}

TEST_F(DesktopInhibitionTest, WithoutASessionManagerTheDesktopPortalHolds) {
  FakeDesktop desktop({"--portal"});
  auto held = inhibition();
  held->hold("Playing in full screen");
  const std::string handle = "/org/freedesktop/portal/desktop/request/1/t1";
  EXPECT_EQ(desktop.calls(1),
            (Calls{"Portal.Inhibit " + handle + " 8 x11:3a00007 Playing in full screen"}));
  held->let_go();
  EXPECT_EQ(desktop.calls(2).back(), "Portal.Close " + handle);
  EXPECT_EQ(lines_, Calls{});
}

TEST_F(DesktopInhibitionTest, WithNeitherNothingIsHeldAndNothingSaid) {
  auto held = inhibition(300ms);
  held->hold("Playing in full screen");
  run_for(600ms);
  held->let_go();
  held.reset();
  EXPECT_EQ(lines_, Calls{});
}

}  // namespace
