// The built-in page as the web engine shows it: computed styles, not markup.

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "frames.h"
#include "page/offline_page.h"
#include "view_fixture.h"

namespace {

class OfflinePageRender : public ViewFixture {
 protected:
  // Shows the page and waits until the engine has loaded it with `body_class`.
  void show(Language language, PageState state, const std::string& body_class,
            std::optional<RenderPath> path = std::nullopt) {
    build(language, path);  // starts with the checking page
    if (state != PageState::Checking) game_view_->load_html(render_offline_page(language, state));
    // The new page, not the one before it, once it has loaded.
    const std::string ready = body_class + " complete";
    ASSERT_TRUE(run_until(
        [&] { return js("document.body.className + ' ' + document.readyState") == ready; }));
  }

  std::string display(const char* selector) {
    return js(std::string("getComputedStyle(document.querySelector('") + selector + "')).display");
  }

  std::string ring(const char* property) {
    return js(std::string("getComputedStyle(document.querySelector('.hole'), '::before').") +
              property);
  }

  void expect_a_quarter_turn_in_a_quarter_of_the_time();

  // The page's animations held at `seconds`; what the view shows once two looks at it 100 ms apart
  // are the same (a loaded machine takes a while to draw the held page).
  GdkPixbuf* held_view(double seconds) {
    js("document.getAnimations().forEach(function(a) { a.pause(); a.currentTime = " +
       std::to_string(seconds * 1000) + "; }); 0");
    GdkPixbuf* seen = screen_of(GTK_WIDGET(view()));
    for (int look = 0; look < 50; ++look) {
      run_for(100ms);
      GdkPixbuf* now = screen_of(GTK_WIDGET(view()));
      const bool still = share_off(now, seen) == 0.0;
      g_object_unref(seen);
      seen = now;
      if (still && look > 0) break;
    }
    return seen;
  }

  // Where the page has its hole, and the height it is laid out at, in CSS pixels.
  struct PageHole {
    double height = 0, x = 0, y = 0, size = 0;
  };
  PageHole page_hole() {
    std::istringstream page(
        js("(function() { var r = document.querySelector('.hole').getBoundingClientRect();"
           " return [innerHeight, r.left, r.top, r.width].join(' '); })()"));
    PageHole hole;
    page >> hole.height >> hole.x >> hole.y >> hole.size;
    return hole;
  }
  // The program draws its ring on that hole.
  bool ring_on(const PageHole& page) const {
    const auto& drawn = game_view_->ring_layer()->hole();
    return drawn && std::abs(drawn->x - page.x) < 1e-3 && std::abs(drawn->y - page.y) < 1e-3 &&
           std::abs(drawn->size - page.size) < 1e-3;
  }

  // What the view shows, as an image surface; the caller destroys it.
  cairo_surface_t* snapshot() {
    cairo_surface_t* surface = nullptr;
    webkit_web_view_get_snapshot(
        view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer out) {
          *static_cast<cairo_surface_t**>(out) =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        },
        &surface);
    EXPECT_TRUE(run_until([&] { return surface != nullptr; }, 10s));
    return surface;
  }

  void save_screenshot(const std::string& name) {
    const char* dir = g_getenv("TK_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    cairo_surface_t* surface = snapshot();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name).c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }
};

TEST_F(OfflinePageRender, CheckingStateShowsOnlyTheConnectingLine) {
  // The view's own first page leaves its ring to the program on every path: a picture of the
  // page stands for it before the web engine's first frame.
  for (const auto& [language, path, motion] :
       {std::tuple{Language::English, RenderPath::Cpu, "drawn"},
        std::tuple{Language::Turkish, RenderPath::WebKitDefault, "drawn"}}) {
    show(language, PageState::Checking, "checking", path);
    EXPECT_EQ(js("document.documentElement.className"), motion);
    EXPECT_EQ(ring("content"), std::string(motion) == "drawn" ? "none" : "\"\"");
    EXPECT_EQ(js("document.documentElement.lang"), language == Language::English ? "en" : "tr");
    EXPECT_EQ(display(".chk"), "block");
    EXPECT_EQ(display(".off"), "none");
    EXPECT_EQ(js("document.querySelector('.dots').textContent"),
              language == Language::English ? "Connecting to the black hole"
                                            : "Kara deliğe bağlanılıyor");
    EXPECT_EQ(js("getComputedStyle(document.querySelector('.dots'), '::after').animationName"),
              "dots");
    EXPECT_EQ(ring("animationName"), "spin");
    EXPECT_EQ(ring("animationDuration"), "7s");
    EXPECT_EQ(ring("animationIterationCount"), "infinite");
    EXPECT_EQ(js("getComputedStyle(document.body).backgroundColor"), "rgb(5, 3, 10)");
    EXPECT_EQ(js("document.title"), "TARVIK : KORVO");
    save_screenshot(std::string("checking-") + std::string(page_code(language)) + ".png");
  }
}

TEST_F(OfflinePageRender, OfflineAndCrashedStatesShowTheirNoticeAndASlowerShiftedRing) {
  struct Case {
    Language language;
    PageState state;
    const char* body_class;
    const char* title;
    const char* button;
    const char* hint_display;
    const char* message;  // what the button posts
  };
  const Case cases[] = {
      {Language::English, PageState::Offline, "offline", "No internet", "Try again", "block",
       "retry"},
      {Language::Turkish, PageState::Offline, "offline", "İnternet yok", "Tekrar dene", "block",
       "retry"},
      {Language::English, PageState::Crashed, "crashed", "Something went wrong", "Reload", "none",
       "reload"},
      {Language::Turkish, PageState::Crashed, "crashed", "Bir şeyler ters gitti", "Yeniden yükle",
       "none", "reload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    show(c.language, c.state, c.body_class);
    EXPECT_EQ(display(".chk"), "none");
    EXPECT_EQ(display(".off"), "block");
    EXPECT_EQ(display("small"), c.hint_display);
    EXPECT_EQ(js("document.querySelector('h1').textContent"), c.title);
    EXPECT_EQ(js("document.querySelector('button').textContent"), c.button);
    EXPECT_EQ(ring("animationDuration"), "16s");
    EXPECT_EQ(ring("filter"), "blur(2px) hue-rotate(-50deg) saturate(0.8)");
    save_screenshot(std::string(c.body_class) + "-" + std::string(page_code(c.language)) + ".png");
    // Each click posts the state's message through the page bridge.
    messages_.clear();
    js("document.querySelector('button').click(); document.querySelector('button').click(); 0");
    EXPECT_TRUE(run_until([&] { return messages_.size() >= 2; }, 5s));
    EXPECT_EQ(messages_, (std::vector<std::string>{c.message, c.message}));
  }
}

// With the keyboard (or nothing but a pad), the page's button is where Enter and Space go.
TEST_F(OfflinePageRender, TheButtonHasTheFocusSoEnterOrSpacePressesIt) {
  // Another window, active while the page arrives.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(other);
  struct Case {
    PageState state;
    const char* body_class;
    const char* message;
    bool shown_while_away;  // the player is in another window as the page comes
  };
  for (const Case& c : {Case{PageState::Offline, "offline", "retry", false},
                        Case{PageState::Crashed, "crashed", "reload", false},
                        Case{PageState::Offline, "offline", "retry", true}}) {
    SCOPED_TRACE(std::string(c.body_class) + (c.shown_while_away ? ", shown while away" : ""));
    ASSERT_TRUE(focus_window(c.shown_while_away ? other : window_));
    game_view_->load_html(render_offline_page(Language::English, c.state));
    ASSERT_TRUE(run_until([&] {
      return js("document.body.className + document.readyState") ==
             std::string(c.body_class) + "complete";
    }));
    ASSERT_TRUE(focus_window(window_));
    EXPECT_TRUE(run_until([&] { return js("document.activeElement.tagName") == "BUTTON"; }, 5s));
    for (const char* key : {"Return", "space"}) {
      SCOPED_TRACE(key);
      messages_.clear();
      ASSERT_EQ(run_command({"xdotool", "key", key}), 0);
      EXPECT_TRUE(run_until([&] { return !messages_.empty(); }, 5s));
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    }
  }
  gtk_widget_destroy(other);
}

// One pixel of an image surface as 0xRRGGBB.
std::uint32_t pixel(cairo_surface_t* image, int x, int y) {
  const unsigned char* row =
      cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

bool close(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 16) return false;
  }
  return true;
}

TEST_F(OfflinePageRender, TheRingTurnsClockwiseOnceInSevenSeconds) {
  game_view_->load_html(
      render_offline_page(Language::English, PageState::Checking, RingMotion::Turned));
  ASSERT_TRUE(run_until([&] {
    return js("document.documentElement.className + ' ' + document.readyState") ==
           "turned complete";
  }));
  expect_a_quarter_turn_in_a_quarter_of_the_time();
}

void OfflinePageRender::expect_a_quarter_turn_in_a_quarter_of_the_time() {
  // Every animation held at a moment, as the player would see it then.
  const auto at = [&](int ms) {
    js("document.getAnimations().forEach(function(a) { a.pause(); a.currentTime = " +
       std::to_string(ms) + "; }); 0");
    run_for(300ms);
    return snapshot();
  };
  cairo_surface_t* start = at(0);
  cairo_surface_t* quarter = at(1750);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(quarter, nullptr);
  const int cx =
      std::stoi(js("(function() { var r = document.querySelector('.hole')"
                   ".getBoundingClientRect(); return Math.round(r.left + r.width / 2); })()"));
  const int cy =
      std::stoi(js("(function() { var r = document.querySelector('.hole')"
                   ".getBoundingClientRect(); return Math.round(r.top + r.height / 2); })()"));
  // The ring's band (the hole is 280 px wide here; the disc covers its middle): each pixel a
  // quarter turn later is where the pixel a quarter turn clockwise before it was, and not where
  // it was.
  int band = 0, turned = 0, unmoved = 0;
  for (int dy = -185; dy <= 185; ++dy) {
    for (int dx = -185; dx <= 185; ++dx) {
      const int r2 = dx * dx + dy * dy;
      if (r2 < 120 * 120 || r2 > 180 * 180) continue;
      ++band;
      const std::uint32_t now = pixel(quarter, cx + dx, cy + dy);
      turned += close(now, pixel(start, cx + dy, cy - dx));
      unmoved += close(now, pixel(start, cx + dx, cy + dy));
    }
  }
  cairo_surface_destroy(start);
  cairo_surface_destroy(quarter);
  ASSERT_GT(band, 50000);
  EXPECT_GT(turned, band * 95 / 100);
  EXPECT_LT(unmoved, band * 60 / 100);
}

// Where every frame is painted on the CPU, the program draws the ring over the page: the player
// sees the page's own ring at every moment, in every state, at any window size.
TEST_F(OfflinePageRender, TheRingTheProgramDrawsIsThePagesOwnAtEveryMoment) {
  struct Moment {
    PageState state;
    double seconds;  // into the page's life
    int height;      // of the window, changed after the page came
  };
  const char* dir = g_getenv("TK_SCREENSHOT_DIR");
  for (const Moment& m : {Moment{PageState::Checking, 0.0, DEFAULT_WINDOW_HEIGHT},
                          Moment{PageState::Checking, 1.3, DEFAULT_WINDOW_HEIGHT},
                          Moment{PageState::Checking, 3.5, DEFAULT_WINDOW_HEIGHT},
                          Moment{PageState::Checking, 5.9, DEFAULT_WINDOW_HEIGHT},
                          Moment{PageState::Offline, 5.9, DEFAULT_WINDOW_HEIGHT},
                          Moment{PageState::Offline, 9.1, 560},
                          Moment{PageState::Crashed, 12.2, DEFAULT_WINDOW_HEIGHT}}) {
    const std::string name = std::string(page_state_class(m.state)) + "-" +
                             std::to_string(static_cast<int>(m.seconds * 10)) + "-" +
                             std::to_string(m.height);
    SCOPED_TRACE(name);
    build(Language::English, RenderPath::Cpu);
    game_view_->ring_layer()->hold_at(m.seconds);
    posted(true);
    game_view_->load_html(render_offline_page(Language::English, m.state, RingMotion::Drawn));
    // This page's hole, not the start-up page's: a page's hole is forgotten when the next commits.
    bool loaded = false;
    ASSERT_TRUE(run_until([&] {
      for (const AppEvent& event : posted(true)) {
        loaded = loaded || std::holds_alternative<AppEvent::PageLoaded>(event.value);
      }
      const auto& hole = game_view_->ring_layer()->hole();
      return loaded && hole && hole->state == m.state;
    }));
    gtk_window_resize(GTK_WINDOW(window_), DEFAULT_WINDOW_WIDTH, m.height);
    // The program draws the hole where the page, laid out again, has it.
    ASSERT_TRUE(run_until([&] {
      const PageHole page = page_hole();
      return gtk_widget_get_allocated_height(GTK_WIDGET(view())) == m.height && ring_on(page);
    }));
    GdkPixbuf* drawn = held_view(m.seconds);
    // The page's own ring, in the same window.
    game_view_->load_html(render_offline_page(Language::English, m.state, RingMotion::Turned));
    ASSERT_TRUE(run_until([&] {
      return js("document.documentElement.className + document.readyState") == "turnedcomplete";
    }));
    EXPECT_FALSE(game_view_->ring_layer()->hole().has_value());
    GdkPixbuf* page = held_view(m.seconds);
    if (dir != nullptr) {
      gdk_pixbuf_save(drawn, (std::string(dir) + "/ring-" + name + "-drawn.png").c_str(), "png",
                      nullptr, nullptr);
      gdk_pixbuf_save(page, (std::string(dir) + "/ring-" + name + "-page.png").c_str(), "png",
                      nullptr, nullptr);
    }
    // The disc's thin light edge is a little softer than the web engine's: about 0.01%.
    EXPECT_LE(share_off(page, drawn), 0.0005);
    g_object_unref(page);
    g_object_unref(drawn);
  }
}

// The page says where its hole is before its first frame: no frame shows it without its hole.
TEST_F(OfflinePageRender, TheHoleComesWithThePagesFirstFrame) {
  build(Language::English, RenderPath::Cpu);
  const auto colour_at = [](GdkPixbuf* shot, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Another page before it, of another colour.
    webkit_web_view_load_html(view(), "<body style='background: #203040'>", "http://127.0.0.1/");
    ASSERT_TRUE(run_until([&] {
      GdkPixbuf* shot = screen_of(GTK_WIDGET(view()));
      const bool shown = colour_at(shot, 10, 10) == 0x203040;
      g_object_unref(shot);
      return shown;
    }));
    game_view_->load_html(
        render_offline_page(Language::English, PageState::Offline, RingMotion::Drawn));
    // Each frame until the page's: once its background shows, the hole (where the ring and the
    // glow lie, 135 px from its centre; the page lays it out at 500, 188, 280 px) shows too.
    const int cx = 640, cy = 328, r = 135;
    bool arrived = false;
    for (int frame = 0; frame < 400 && !arrived; ++frame) {
      run_for(5ms);
      GdkPixbuf* shot = screen_of(GTK_WIDGET(view()));
      arrived = colour_at(shot, 10, 10) == 0x05030a;
      if (arrived) {
        int lit = 0;
        for (const auto& [dx, dy] :
             {std::pair{r, 0}, std::pair{-r, 0}, std::pair{0, r}, std::pair{0, -r}}) {
          lit += colour_at(shot, cx + dx, cy + dy) != 0x05030a;
        }
        EXPECT_EQ(lit, 4) << "the page's first frame came without its hole";
      }
      g_object_unref(shot);
    }
    ASSERT_TRUE(arrived);
  }
}

// The window comes on screen after the page has loaded, as under a window manager that maps it
// late: the ring is drawn only over a page the web engine has put on the screen whole. The web
// engine's first picture of a page fills only what is being drawn at that moment; were that the
// ring's square, the rest of the window would stay empty.
TEST_F(OfflinePageRender, TheWholePageIsOnScreenUnderTheRing) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    build(Language::English, RenderPath::Cpu, std::nullopt, /*shown_first=*/false);
    ASSERT_TRUE(run_until([&] { return game_view_->ring_layer()->hole().has_value(); }));
    run_for(300ms);
    GdkPixbuf* screen = screen_of(GTK_WIDGET(view()));
    cairo_surface_t* surface = snapshot();
    ASSERT_NE(surface, nullptr);
    GdkPixbuf* page = gdk_pixbuf_get_from_surface(surface, 0, 0, gdk_pixbuf_get_width(screen),
                                                  gdk_pixbuf_get_height(screen));
    cairo_surface_destroy(surface);
    if (const char* dir = g_getenv("TK_SCREENSHOT_DIR")) {
      const std::string name = std::string(dir) + "/whole-" + std::to_string(attempt);
      gdk_pixbuf_save(screen, (name + "-screen.png").c_str(), "png", nullptr, nullptr);
      gdk_pixbuf_save(page, (name + "-page.png").c_str(), "png", nullptr, nullptr);
    }
    // Above and below the ring and its glow: the name, the line under the hole, the stars.
    const auto& hole = *game_view_->ring_layer()->hole();
    const int top = static_cast<int>(hole.y + hole.size / 2 - hole.size * 0.28 - 110);
    const int bottom = static_cast<int>(hole.y + hole.size / 2 + hole.size * 0.28 + 110);
    ASSERT_GT(top, 40);
    ASSERT_LT(bottom, gdk_pixbuf_get_height(screen) - 100);
    for (const auto& [from, to] :
         {std::pair{0, top}, std::pair{bottom, gdk_pixbuf_get_height(screen)}}) {
      GdkPixbuf* seen =
          gdk_pixbuf_new_subpixbuf(screen, 0, from, gdk_pixbuf_get_width(screen), to - from);
      GdkPixbuf* own =
          gdk_pixbuf_new_subpixbuf(page, 0, from, gdk_pixbuf_get_width(page), to - from);
      EXPECT_LE(share_off(own, seen), 0.001) << "rows " << from << " to " << to;
      g_object_unref(seen);
      g_object_unref(own);
    }
    g_object_unref(page);
    g_object_unref(screen);
  }
}

// Nothing is drawn over a page that is not the program's own.
TEST_F(OfflinePageRender, NoRingIsDrawnOverAnyOtherPage) {
  build(Language::English, RenderPath::Cpu);
  ASSERT_TRUE(run_until([&] { return game_view_->ring_layer()->hole().has_value(); }));
  // From the moment the other page commits, before any of it is painted.
  struct Seen {
    GameView* view;
    std::optional<bool> ring_at_commit;
  } seen{game_view_.get(), std::nullopt};
  g_signal_connect(view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Seen* at) {
                     if (event == WEBKIT_LOAD_COMMITTED && !at->ring_at_commit) {
                       at->ring_at_commit = at->view->ring_layer()->hole().has_value();
                     }
                   }),
                   &seen);
  webkit_web_view_load_html(view(), "<body style='margin: 0; background: #fff'>",
                            "http://127.0.0.1/");
  ASSERT_TRUE(
      run_until([&] { return js("document.readyState + location.host") == "complete127.0.0.1"; }));
  g_signal_handlers_disconnect_by_data(view(), &seen);
  EXPECT_EQ(seen.ring_at_commit, std::optional<bool>(false));
  EXPECT_FALSE(game_view_->ring_layer()->hole().has_value());
  run_for(500ms);
  GdkPixbuf* screen = screen_of(GTK_WIDGET(view()));
  const int corner = DEFAULT_WINDOW_WIDTH / 2 - 200;
  for (int y = 200; y < 600; y += 7) {
    for (int x = corner; x < corner + 400; x += 7) {
      const guchar* p = gdk_pixbuf_get_pixels(screen) + y * gdk_pixbuf_get_rowstride(screen) +
                        x * gdk_pixbuf_get_n_channels(screen);
      ASSERT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;
    }
  }
  g_object_unref(screen);
}

// A window resized quickly, as by dragging its edge: the page learns its last size some frames
// after the view has it, and the ring ends where the page, laid out at that size, has its hole.
TEST_F(OfflinePageRender, TheRingEndsOnTheHoleAfterQuickResizes) {
  build(Language::English, RenderPath::Cpu);
  ASSERT_TRUE(run_until([&] { return game_view_->ring_layer()->hole().has_value(); }));
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    int height = 0;
    for (int step = 0; step < 9; ++step) {
      height = 450 + (round * 37 + step * 53) % 300;
      gtk_window_resize(GTK_WINDOW(window_), DEFAULT_WINDOW_WIDTH, height);
      run_for(std::chrono::milliseconds((round + step) % 4));
    }
    ASSERT_TRUE(run_until(
        [&] {
          const PageHole page = page_hole();
          return page.height == height && ring_on(page);
        },
        3s))
        << "the window's last height: " << height;
  }
}

// The ring the program draws as time passes, not held: two frames 30 frames apart show it turned
// by the angle the time between them calls for (7 s a turn on the checking page), all of it, and
// no frame redraws more than the ring's square. At the window system's scale (1, or 2 in a child
// process run by the test after this one).
void expect_the_drawn_ring_to_turn(GameView& game_view) {
  WebKitWebView* view = game_view.web_view();
  GtkWidget* widget = GTK_WIDGET(view);
  ASSERT_TRUE(run_until([&] { return game_view.ring_layer()->hole().has_value(); }));
  run_for(1000ms);  // the page is on the screen, whole: from now on the ring's square alone
  const auto hole = *game_view.ring_layer()->hole();
  ASSERT_EQ(hole.state, PageState::Checking);

  // Every region the view redraws, in its own (logical) pixels, and two frames as shown.
  struct Watch {
    std::vector<std::array<double, 4>> clips;
    std::vector<std::vector<cairo_rectangle_t>> regions;  // each clip, rectangle by rectangle
    int frame = 0;
    Frame frames[2];
    GtkWidget* widget;
  } watch{{}, {}, 0, {}, widget};
  auto on_draw = +[](GtkWidget*, cairo_t* cr, Watch* w) -> gboolean {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    w->clips.push_back({x1, y1, x2, y2});
    cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
    if (list->status == CAIRO_STATUS_SUCCESS) {
      w->regions.emplace_back(list->rectangles, list->rectangles + list->num_rectangles);
    }
    cairo_rectangle_list_destroy(list);
    return FALSE;
  };
  auto after_paint = +[](GdkFrameClock* frames, Watch* w) {
    const int index = w->frame == 5 ? 0 : w->frame == 35 ? 1 : -1;
    ++w->frame;
    if (index < 0) return;
    GdkWindow* surface = gtk_widget_get_window(w->widget);
    w->frames[index] = {gdk_frame_clock_get_frame_time(frames),
                        gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                   gdk_window_get_height(surface))};
  };
  const gulong draw = g_signal_connect(widget, "draw", G_CALLBACK(on_draw), &watch);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), &watch);
  const bool seen = run_until([&] { return watch.frames[1].pixels != nullptr; }, 15s);
  g_signal_handler_disconnect(clock, painted);
  g_signal_handler_disconnect(widget, draw);
  ASSERT_TRUE(seen) << "the ring stopped: " << watch.frame << " frames";
  ASSERT_NE(watch.frames[0].pixels, nullptr);

  const double scale = static_cast<double>(gdk_pixbuf_get_width(watch.frames[0].pixels)) /
                       gdk_window_get_width(gtk_widget_get_window(widget));
  EXPECT_EQ(scale, gtk_widget_get_scale_factor(widget));
  const double cx = (hole.x + hole.size / 2) * scale, cy = (hole.y + hole.size / 2) * scale;
  // The ring's band: the hole is 136% of the box the ring turns in; its colours lie between 42%
  // and 58% of that box's half, inside the disc's edge (22% in).
  const double half = hole.size * 0.68 * scale;
  const auto [turned, stale] =
      turn_between(watch.frames[0], watch.frames[1], cx, cy, half * 0.45, half * 0.66);
  const double seconds = static_cast<double>(watch.frames[1].time - watch.frames[0].time) / 1e6;
  // Turned each frame, not only when something else on the page is painted: 30 frames are half a
  // second at 60 Hz.
  EXPECT_LT(seconds, 3.0) << "the ring is not turned every frame";
  const double expected = std::fmod(seconds / 7.0 * 360.0, 360.0);
  EXPECT_NEAR(turned, expected, 1.5) << seconds << " s apart";
  EXPECT_LT(stale, 0.03) << "part of the ring was not redrawn";
  g_object_unref(watch.frames[0].pixels);
  g_object_unref(watch.frames[1].pixels);

  // Each frame redraws the ring's square (all of the hole, where its colours are), and not much
  // more: turning, the ring's picture reaches 1.92 times the hole's size.
  ASSERT_GE(watch.clips.size(), 25u);
  for (const auto& [x1, y1, x2, y2] : watch.clips) {
    EXPECT_LE(x1, hole.x);
    EXPECT_LE(y1, hole.y);
    EXPECT_GE(x2, hole.x + hole.size);
    EXPECT_GE(y2, hole.y + hole.size);
    EXPECT_LE((x2 - x1) * (y2 - y1), 4.5 * hole.size * hole.size)
        << "the whole view: " << x1 << "," << y1 << " to " << x2 << "," << y2;
  }
  // And of that square, the ring's band alone: not the disc in its middle, nor the corners
  // beyond it (the square the turning picture reaches is 3.7 times the hole's area); but for the
  // odd frame where the page itself has something to paint again.
  ASSERT_EQ(watch.regions.size(), watch.clips.size());
  const double middle_x = hole.x + hole.size / 2, middle_y = hole.y + hole.size / 2;
  std::size_t band_alone = 0;
  for (const auto& region : watch.regions) {
    double area = 0;
    bool middle = false;
    for (const cairo_rectangle_t& r : region) {
      area += r.width * r.height;
      middle = middle || (middle_x >= r.x && middle_x < r.x + r.width && middle_y >= r.y &&
                          middle_y < r.y + r.height);
    }
    band_alone += !middle && area <= 1.6 * hole.size * hole.size;
  }
  EXPECT_GE(band_alone, watch.regions.size() * 9 / 10) << "of " << watch.regions.size();
}

TEST_F(OfflinePageRender, TheDrawnRingTurnsAtItsPaceAndOnlyItsSquareIsRedrawn) {
  build(Language::English, RenderPath::Cpu);
  expect_the_drawn_ring_to_turn(*game_view_);
}

// At scale 2 (a HiDPI screen): the same, and the ring on the page's own hole. GTK's scale is read
// once, at its start, so this runs in a process of its own.
TEST_F(OfflinePageRender, DISABLED_AtScaleTwo) {
  ASSERT_EQ(gtk_widget_get_scale_factor(window_), 2);
  build(Language::English, RenderPath::Cpu);
  // Small enough for the virtual screen (1920 x 1080) to hold it whole at twice the size.
  gtk_window_resize(GTK_WINDOW(window_), 900, 520);
  ASSERT_TRUE(run_until([&] {
    const PageHole page = page_hole();
    return page.height == 520 && ring_on(page);
  }));
  expect_the_drawn_ring_to_turn(*game_view_);

  // The ring, held at a moment, is the page's own ring then (its other animation, the dots, held
  // too).
  game_view_->ring_layer()->hold_at(2.2);
  GdkPixbuf* drawn = held_view(2.2);
  game_view_->load_html(
      render_offline_page(Language::English, PageState::Checking, RingMotion::Turned));
  ASSERT_TRUE(run_until([&] {
    return js("document.documentElement.className + document.readyState") == "turnedcomplete";
  }));
  GdkPixbuf* page = held_view(2.2);
  EXPECT_EQ(gdk_pixbuf_get_width(page), 1800);
  if (const char* dir = g_getenv("TK_SCREENSHOT_DIR")) {
    gdk_pixbuf_save(drawn, (std::string(dir) + "/ring-scale2-drawn.png").c_str(), "png", nullptr,
                    nullptr);
    gdk_pixbuf_save(page, (std::string(dir) + "/ring-scale2-page.png").c_str(), "png", nullptr,
                    nullptr);
  }
  EXPECT_LE(share_off(page, drawn), 0.001);
  g_object_unref(page);
  g_object_unref(drawn);
}

TEST_F(OfflinePageRender, TheDrawnRingTurnsOnItsHoleAtScaleTwo) {
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  const gchar* argv[] = {"timeout",
                         "120",
                         "env",
                         "GDK_SCALE=2",
                         self,
                         "--gtest_also_run_disabled_tests",
                         "--gtest_filter=OfflinePageRender.DISABLED_AtScaleTwo",
                         nullptr};
  g_autofree gchar* out = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, &out, nullptr, &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out;
  // Exactly the test it asked for ran, and passed: a filter that selects nothing passes too.
  const std::string output = out != nullptr ? out : "";
  EXPECT_NE(output.find("[ RUN      ] OfflinePageRender.DISABLED_AtScaleTwo"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
