// The bar over another site's page, in a real window with a real web view that the main loop's
// handler drives, against pages served on loopback under several host names.

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "rules/event_handler.h"
#include "ui/main_loop.h"
#include "ui/site_bar.h"
#include "events/deferred_events.h"
#include "view_fixture.h"

namespace {

// /etc/hosts of this sandbox's mount namespace, naming each of `names` as loopback.
class LoopbackNames {
 public:
  explicit LoopbackNames(const std::vector<std::string>& names) {
    std::ofstream hosts(path_);
    hosts << "127.0.0.1 localhost\n";
    for (const std::string& name : names) hosts << "127.0.0.1 " << name << "\n";
    hosts.close();
    if (mount(path_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "cannot bind-mount /etc/hosts";
    }
  }
  ~LoopbackNames() {
    umount("/etc/hosts");
    std::remove(path_.c_str());
  }

 private:
  std::string path_ = "/tmp/tk-bar-hosts-" + std::to_string(getpid());
};

// Loads the game's start address as a page of the local server.
struct StandIn final : ViewLoader {
  StandIn(GameView& view, std::string game) : ViewLoader(view), stand_in(std::move(game)) {}
  void load_url(const std::string& url, Arrival arrival) override {
    if (url == GameUrl) ++game_loads;
    target.load_url(url == GameUrl ? stand_in : url, arrival);
  }
  std::string stand_in;
  int game_loads = 0;
};

struct QuietServices final : LoopServices {
  void report(const std::string&) override {}
  std::optional<std::string> restart_checker(FirstCheck) override { return std::nullopt; }
  void post_after(std::chrono::milliseconds delay, LoopEvent event) override {
    (void)DeferredEvents(queue).post_after(delay, std::move(event));
  }
  void check_now() override {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  double random_fraction() override { return 0; }
  std::shared_ptr<EventQueue> queue;
};

constexpr const char* kGamePage =
    "<html><body class='game' style='background:#05030a;color:#fff'>GAME"
    "<script>history.replaceState({}, '', '?level=3'); window.progress = 'level 3';</script>"
    "</body></html>";
// Dark, with nothing to focus; a click asks for its own full screen.
constexpr const char* kOtherSite =
    "<html><body class='other' style='margin:0;height:100vh;background:#05030a;color:#fff'>"
    "ELSEWHERE<script>addEventListener('click', function() {"
    " document.documentElement.requestFullscreen(); });</script></body></html>";

// As in the program: the handler drives the view, the bar follows the handler after each event,
// and its button goes back to the game.
class SiteBarTest : public ViewFixture {
 protected:
  void SetUp() override {
    server_.serve("/game", {kGamePage});
    server_.serve("/other", {kOtherSite});
    start(Language::English);
  }
  void start(Language language) {
    build(language);
    bar_.reset();
    bar_ = std::make_unique<SiteBarWidget>(GTK_BOX(gtk_bin_get_child(GTK_BIN(window_))),
                                           game_view_->stage(), language);
    state_ = HandlerState{.language = language};
    services_.queue = queue_;
    loader_ = std::make_unique<StandIn>(*game_view_, server_.url("/game"));
    hold_back_what_is_not_served(*game_view_);
    wire_site_bar(*bar_, *queue_);
  }
  void TearDown() override {
    bar_.reset();
    if (been_in_fullscreen_) keep_view_alive();
    ViewFixture::TearDown();
  }

  // Runs the main context, the handler taking every event as the main loop would, until `done`.
  bool handled_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto deliver = [&] {
      for (const std::string& body : messages_) post_page_request(*queue_, body);
      messages_.clear();
      while (auto event = queue_->pop()) {
        LoopControl control;
        handle_loop_event(state_, *loader_, services_, *event, control);
      }
      bar_->show(site_bar(state_));
    };
    const bool met = run_until(
        [&] {
          deliver();
          return done();
        },
        timeout);
    deliver();
    return met;
  }
  void post(AppEvent event) { (void)queue_->push(LoopEvent::App{std::move(event)}); }

  std::string page_class() { return js("document.body ? document.body.className : ''"); }
  bool bar_shown() const { return gtk_widget_get_visible(bar_->widget()) != FALSE; }
  std::string label_text(const char* style_class) const {
    return shown_label_text(bar_->widget(), style_class);
  }
  // Where a widget's middle is, in the window.
  std::pair<int, int> middle_of(GtkWidget* widget) const {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, window_, allocation.width / 2, allocation.height / 2,
                                     &x, &y);
    return {x, y};
  }
  void click(GtkWidget* widget) {
    const auto [x, y] = middle_of(widget);
    ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", x_window_id(window_),
                           std::to_string(x), std::to_string(y), "click", "1"}),
              0);
  }
  // The game, then another site it opens as a new window (in place).
  void play_then_open_other_site() {
    post(AppEvent::Online{});
    ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
    EXPECT_FALSE(bar_shown()) << "the game's own page";
    // A link with a target, as a new window in place.
    js("var a = document.createElement('a'); a.href = '" + other_ +
       "'; a.target = '_blank'; document.body.append(a); a.click(); 0");
    ASSERT_TRUE(handled_until([&] { return page_class() == "other" && bar_laid_out(); }));
  }
  // Shown, and given its place in the window.
  bool bar_laid_out() const {
    GtkAllocation allocation;
    gtk_widget_get_allocation(bar_->widget(), &allocation);
    return bar_shown() && allocation.height > 1;
  }

  LocalServer server_;
  LoopbackNames names_{{"elsewhere.test"}};
  // The local server under another name.
  std::string other_ = "http://elsewhere.test" + server_.url("/other").substr(16);
  std::unique_ptr<SiteBarWidget> bar_;
  bool been_in_fullscreen_ = false;  // then the view is kept, as WebKit needs
  HandlerState state_;
  QuietServices services_;
  std::unique_ptr<StandIn> loader_;
};

TEST_F(SiteBarTest, AnotherSiteIsNamedAndOneClickBringsTheGameBackAsItWas) {
  struct Case {
    Language language;
    const char* back;
    const char* not_secure;
  };
  for (const Case& c : {Case{Language::English, "Back to the game", "Not secure"},
                        Case{Language::Turkish, "Oyuna dön", "Güvenli değil"}}) {
    SCOPED_TRACE(page_code(c.language));
    start(c.language);
    ASSERT_TRUE(wait_for_page(view()));
    play_then_open_other_site();
    EXPECT_EQ(label_text("site-host"), "elsewhere.test");
    EXPECT_EQ(label_text("site-not-secure"), c.not_secure);
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(bar_->button())), std::string(c.back));
    // Above the page, not over it: the page is the bar's height shorter.
    GtkAllocation bar, page;
    gtk_widget_get_allocation(bar_->widget(), &bar);
    gtk_widget_get_allocation(GTK_WIDGET(view()), &page);
    EXPECT_GT(bar.height, 20);
    EXPECT_EQ(page.y, bar.y + bar.height);
    EXPECT_TRUE(run_until([&] { return js("innerHeight") == std::to_string(page.height); }, 5s))
        << "the page keeps its height under the bar";

    ASSERT_TRUE(focus_window(window_));
    click(bar_->button());
    EXPECT_TRUE(handled_until([&] { return page_class() == "game" && !bar_shown(); }));
    EXPECT_EQ(js("location.search"), "?level=3");
    EXPECT_EQ(js("window.progress"), "level 3") << "not the page the engine kept";
  }
}

TEST_F(SiteBarTest, TheWayBackIsAKeyAwayAndStaysInTheWindowsFullScreenOnly) {
  play_then_open_other_site();
  // The page's own full screen hides the bar; leaving it brings it back.
  ASSERT_TRUE(focus_window(window_));
  const auto [x, y] = middle_of(GTK_WIDGET(view()));
  ASSERT_EQ(run_command({"xdotool", "mousemove", "--window", x_window_id(window_),
                         std::to_string(x), std::to_string(y), "click", "1"}),
            0);
  been_in_fullscreen_ = true;
  EXPECT_TRUE(handled_until([&] { return game_view_->page_fullscreen() && !bar_shown(); }));
  ASSERT_EQ(run_command({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(handled_until([&] { return !game_view_->page_fullscreen() && bar_shown(); }));
  // The window's own full screen keeps it.
  gtk_window_fullscreen(GTK_WINDOW(window_));
  handled_until([] { return false; }, 1s);
  EXPECT_TRUE(bar_shown());
  gtk_window_unfullscreen(GTK_WINDOW(window_));
  // Tab leaves the page for the button (the page takes the first for itself, as in a browser);
  // Enter presses it.
  ASSERT_TRUE(focus_window(window_));
  auto reached_by = [&](const char* key, int presses) {
    gtk_widget_grab_focus(GTK_WIDGET(view()));
    for (int i = 0; i < presses; ++i) {
      if (run_command({"xdotool", "key", key}) != 0) return false;
      if (handled_until([&] { return gtk_widget_has_focus(bar_->button()) != FALSE; }, 3s)) {
        // Still there once the X server has nothing more for the window (a slow first press
        // must not be followed by a second that moves on).
        handled_until([] { return false; }, 500ms);
        if (gtk_widget_has_focus(bar_->button()) != FALSE) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(reached_by("Tab", 4));
  ASSERT_EQ(run_command({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(handled_until([&] { return page_class() == "game" && !bar_shown(); }));
}

// Where the bar's parts sit, whatever the name: a bar of one line above the page, the name from
// its start, cut at its start when it is too long (the domain at the end is what tells a
// look-alike), the button at the bar's end.
TEST_F(SiteBarTest, TheBarIsOneLineWithTheNamesEndAlwaysInSightAndTheButtonAtItsEnd) {
  const std::string long_name =
      "login-secure-account-verification-center-for-every-player-of-the-game-and-its-friends-"
      "and-more-words-so-that-no-window-is-wide-enough.tarvikkorvo.com.evil.test";
  struct Case {
    const char* name;
    std::string host;
    bool cut;
  };
  const Case cases[] = {
      {"a short name", "elsewhere.test", false},
      {"a name longer than the window", long_name, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the handler would say over such a site (the fixture's own rounds would show its
    // decision instead).
    bar_->show({true, c.host, false, false});
    ASSERT_TRUE(run_until([&] { return bar_laid_out(); }));
    run_for(300ms);  // laid out for this name
    GtkAllocation bar, page, button, host;
    gtk_widget_get_allocation(bar_->widget(), &bar);
    gtk_widget_get_allocation(GTK_WIDGET(view()), &page);
    gtk_widget_get_allocation(bar_->button(), &button);
    GtkWidget* host_label = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar_->widget()));
    for (GList* child = children; child != nullptr; child = child->next) {
      GtkWidget* widget = GTK_WIDGET(child->data);
      if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), "site-host")) {
        host_label = widget;
      }
    }
    g_list_free(children);
    ASSERT_NE(host_label, nullptr);
    gtk_widget_get_allocation(host_label, &host);
    // One line of the theme's text and a button: between 24 and 60 pixels, the page the rest.
    EXPECT_GE(bar.height, 24);
    EXPECT_LE(bar.height, 60);
    EXPECT_EQ(bar.width, DEFAULT_WINDOW_WIDTH);
    EXPECT_EQ(page.y, bar.y + bar.height);
    EXPECT_EQ(page.height, DEFAULT_WINDOW_HEIGHT - bar.height);
    // The name from the bar's start (its padding, 8 px), the button at its end.
    EXPECT_EQ(host.x, 8);
    EXPECT_EQ(button.x + button.width, bar.width - 8);
    EXPECT_LT(host.x + host.width, button.x);
    // Which part of the name the middle of the label shows: its second half when it is cut at
    // its start.
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(host_label));
    EXPECT_EQ(pango_layout_is_ellipsized(layout) != FALSE, c.cut);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout, width / 2 * PANGO_SCALE, height / 2 * PANGO_SCALE, &index,
                             &trailing);
    if (c.cut) {
      EXPECT_GT(index, static_cast<int>(c.host.size() / 2)) << "the name's end is cut";
    }
  }
}

// The mean brightness (0 to 255) of a part of the window as the screen shows it, and the share of
// its pixels that are light (every channel above 200).
struct Shade {
  double mean = 0;
  double light = 0;
};
Shade shade_of(GtkWidget* window, int x, int y, int width, int height) {
  GdkPixbuf* grab = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, width, height);
  if (grab == nullptr) return {-1, -1};
  const int channels = gdk_pixbuf_get_n_channels(grab), stride = gdk_pixbuf_get_rowstride(grab);
  const guchar* pixels = gdk_pixbuf_get_pixels(grab);
  double sum = 0;
  long light = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const guchar* p = pixels + row * stride + column * channels;
      sum += (p[0] + p[1] + p[2]) / 3.0;
      light += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
  }
  g_object_unref(grab);
  const double count = static_cast<double>(width) * height;
  return {sum / count, static_cast<double>(light) / count};
}

// The bar in both colour schemes over a dark page: dark in the dark one from its first frame on
// (no light flash), light in the light one; the page under it keeps its own colour.
TEST_F(SiteBarTest, TheBarFollowsTheColourSchemeOverADarkPage) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    start(Language::English);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    ASSERT_TRUE(wait_for_page(view()));
    post(AppEvent::Online{});
    ASSERT_TRUE(handled_until([&] { return page_class() == "game"; }));
    // A link with a target, as a new window in place.
    js("var a = document.createElement('a'); a.href = '" + other_ +
       "'; a.target = '_blank'; document.body.append(a); a.click(); 0");
    // A grab at every turn of the loop, from the one where the bar shows, for 600 ms.
    ASSERT_TRUE(handled_until([&] { return bar_shown(); }));
    std::vector<Shade> frames;
    GtkAllocation bar{};
    const guint turn = g_timeout_add(
        15, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto end = std::chrono::steady_clock::now() + 600ms;
    handled_until(
        [&] {
          gtk_widget_get_allocation(bar_->widget(), &bar);
          if (gtk_widget_get_realized(bar_->widget()) && bar.height > 1) {
            frames.push_back(shade_of(window_, bar.x, bar.y, bar.width, bar.height));
          }
          return std::chrono::steady_clock::now() >= end;
        },
        2s);
    g_source_remove(turn);
    ASSERT_GT(frames.size(), 10u);
    // The README's picture of the bar.
    if (const char* dir = g_getenv("TK_SCREENSHOT_DIR")) {
      g_mkdir_with_parents(dir, 0755);
      GdkPixbuf* shot =
          gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), 0, 0, bar.width, 120);
      const std::string path =
          std::string(dir) + (dark ? "/site-bar-dark.png" : "/site-bar-light.png");
      if (shot != nullptr) gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
      if (shot != nullptr) g_object_unref(shot);
    }
    const Shade page = shade_of(window_, 0, bar.y + bar.height + 40, bar.width, 100);
    EXPECT_LT(page.mean, 20) << "the page under the bar";
    for (const Shade& frame : frames) {
      if (dark) {
        EXPECT_LT(frame.mean, 90);
        EXPECT_LT(frame.light, 0.02) << "a light frame on a dark page";
      } else {
        EXPECT_GT(frame.mean, 180);
      }
    }
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST_F(SiteBarTest, WithNoPageOfTheGameBehindItTheButtonLoadsTheGame) {
  post(AppEvent::OpenUrl{other_});
  ASSERT_TRUE(handled_until([&] { return page_class() == "other" && bar_shown(); }));
  EXPECT_EQ(label_text("site-host"), "elsewhere.test");
  gtk_button_clicked(GTK_BUTTON(bar_->button()));
  // The game's start address (here a page of the local server, on another host than the game's
  // own: the bar stays for it).
  EXPECT_TRUE(handled_until([&] { return page_class() == "game"; }));
  EXPECT_EQ(loader_->game_loads, 1);
  EXPECT_EQ(server_.requests_for("/game").size(), 1u);
}

}  // namespace
