// The idle inhibitor on a real window: what the window manager and the view tell it decides
// whether the session's idle inhibition is held.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/idle_inhibitor.h"
#include "gui_support.h"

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

}  // namespace
