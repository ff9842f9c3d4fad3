#pragma once

// A window at the program's default size holding a GameView, as start-up builds it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/application.h"
#include "engine/engine_environment.h"
#include "gui_support.h"
#include "ui/game_view.h"

// The path the program would draw on here, in this process's environment.
inline RenderPath this_machines_render_path() {
  return decide_startup(this_process_facts({})).render_path;
}

class ViewFixture : public ::testing::Test {
 protected:
  void SetUp() override { build(Language::English); }
  void TearDown() override {
    game_view_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // As start-up builds it; the rendering path the program would choose on this machine, unless
  // given, and the web engine's own memory bound unless one is given.
  // `shown_first`: the window is on screen before the view comes; otherwise it is shown once the
  // first page has loaded (a window manager that maps windows late).
  void build(Language language, std::optional<RenderPath> render_path = std::nullopt,
             std::optional<MemoryBound> memory_bound = std::nullopt, bool shown_first = true) {
    TearDown();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    if (shown_first) gtk_widget_show_all(window_);
    GameViewResult created = create_game_view(
        GTK_BOX(box), data_.path(), language,
        [this](std::string_view body) { messages_.emplace_back(body); }, AppEventPoster(queue_),
        render_path.value_or(this_machines_render_path()), memory_bound);
    ASSERT_TRUE(created.view) << created.error;
    game_view_ = std::move(created.view);
    ASSERT_TRUE(wait_for_page(view()));
    if (!shown_first) gtk_widget_show_all(window_);
  }

  WebKitWebView* view() const { return game_view_->web_view(); }
  std::string js(const std::string& script) const { return evaluate(view(), script); }

  // AppEvents the view posted, oldest first; the reports of pages that committed or loaded only
  // if asked for.
  std::vector<AppEvent> posted(bool with_pages = false) {
    std::vector<AppEvent> events;
    while (auto event = queue_->pop()) {
      const AppEvent& app = std::get<LoopEvent::App>(event->value).event;
      const bool page = std::holds_alternative<AppEvent::PageCommitted>(app.value) ||
                        std::holds_alternative<AppEvent::PageLoaded>(app.value);
      if (with_pages || !page) events.push_back(app);
    }
    return events;
  }

  // The events the view posts next: waits (up to 15 s) for at least one; pages' reports too if
  // asked for.
  std::vector<AppEvent> await_posted(bool with_pages = false) {
    std::vector<AppEvent> events;
    run_until([&] {
      for (AppEvent& event : posted(with_pages)) events.push_back(std::move(event));
      return !events.empty();
    });
    return events;
  }

  // The window is full screen (F11's or a page's own), as the window manager has it.
  bool window_fullscreen() const {
    return (gdk_window_get_state(gtk_widget_get_window(window_)) & GDK_WINDOW_STATE_FULLSCREEN) !=
           0;
  }
  // F11 as the player presses it, twice: into the window's full screen and out of it again.
  void expect_f11_round_trip() {
    ASSERT_TRUE(focus_window(window_));
    ASSERT_EQ(run_command({"xdotool", "key", "F11"}), 0);
    EXPECT_TRUE(run_until([&] { return window_fullscreen(); }, 5s)) << "F11 did not enter";
    ASSERT_EQ(run_command({"xdotool", "key", "F11"}), 0);
    EXPECT_TRUE(run_until([&] { return !window_fullscreen(); }, 5s)) << "F11 did not leave";
  }
  // WebKit 2.50 crashes the process when a view that has been in full screen is destroyed and
  // another is made later (the program makes one view, once): this one stays, hidden, until the
  // tests end.
  void keep_view_alive() {
    gtk_widget_hide(window_);
    (void)game_view_.release();
    window_ = nullptr;
  }

  TempDir data_;
  std::shared_ptr<EventQueue> queue_ = std::make_shared<EventQueue>();
  std::vector<std::string> messages_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<GameView> game_view_;
};
