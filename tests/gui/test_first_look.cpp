// The window's first look: the picture of the built-in page kept at an earlier start, from the
// window's first frame on, and the web engine's page taking over from it.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"
#include "page/first_look_record.h"
#include "page/offline_page.h"
#include "ui/first_look.h"
#include "view_fixture.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace {

// The checking page's hole in a window of the default size, as the engine lays it out there.
constexpr double HOLE_X = 500, HOLE_Y = 230, HOLE_SIZE = 280;

FirstLookRecord painted_for(int width, int height, int scale) {
  FirstLookRecord record;
  record.width = width;
  record.height = height;
  record.scale = scale;
  return record;
}

class FirstLookStart : public ViewFixture {
 protected:
  void SetUp() override {}
  void TearDown() override {
    look_.reset();  // before the window it draws on
    ViewFixture::TearDown();
    window_ = nullptr;
    game_view_.reset();
  }

  // An earlier start: the engine's page on the screen, a picture of it kept in kept_.
  void keep_an_earlier_look() {
    build(Language::English);
    {
      GtkWidget* box = gtk_bin_get_child(GTK_BIN(window_));
      FirstLook earlier(box, kept_.path().string(), Language::English, nullptr);
      earlier.hold_page_still(view());
      gtk_widget_queue_draw(box);
      ASSERT_TRUE(run_until([&] { return earlier.drawn(); }, 2s));
      EXPECT_FALSE(earlier.showing()) << "nothing kept yet";
      EXPECT_FALSE(earlier.stands_in());
      ASSERT_TRUE(run_until([&] { return game_view_->ring_layer()->hole().has_value(); }));
      earlier.keep_picture(view(), game_view_->ring_layer()->hole());
      ASSERT_TRUE(run_until([&] { return std::filesystem::exists(record_path()); }, 15s));
    }
    TearDown();
  }
  std::filesystem::path record_path() const { return kept_.path() / FIRST_LOOK_RECORD; }
  std::string record_text() const {
    std::ifstream file(record_path());
    std::string line;
    std::getline(file, line);
    return line;
  }

  // A picture of one colour, kept for `record` (its hole where the checking page has it).
  void keep_a_plain_picture(FirstLookRecord record, std::uint32_t argb) {
    record.language = Language::English;
    record.page = first_look_page_digest(Language::English);
    record.hole_x = HOLE_X;
    record.hole_y = HOLE_Y;
    record.hole_size = HOLE_SIZE;
    const int width = record.width * record.scale, height = record.height * record.scale;
    const std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, argb);
    ASSERT_TRUE(save_first_look(kept_.path().string(), record,
                                reinterpret_cast<const unsigned char*>(pixels.data()), width,
                                height, width * 4));
  }

  // This start's window with its look, as the program makes them: the look put in the window
  // system's background before the window is shown.
  void open_window() {
    std::shared_ptr<const FirstLookPictures> pictures;
    if (auto read = load_first_look(kept_.path().string(), Language::English)) {
      pictures = std::make_shared<const FirstLookPictures>(std::move(*read));
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    paint_page_background({window_, box_});
    look_ = std::make_unique<FirstLook>(box_, kept_.path().string(), Language::English, pictures);
    look_->dress(window_);
    gtk_widget_show_all(window_);
  }

  // The web engine's view under the look, wired to it as the program wires them; its ring goes
  // on from the look's.
  void start_engine() {
    GameViewResult created = create_game_view(
        GTK_BOX(box_), data_.path(), Language::English, [](std::string_view) {},
        AppEventPoster(queue_), this_machines_render_path());
    ASSERT_TRUE(created.view) << created.error;
    game_view_ = std::move(created.view);
    look_->hold_drawing(GTK_WIDGET(view()),
                        [this] { return game_view_->ring_layer()->hole().has_value(); });
    game_view_->on_page_begun([this](bool web_page) {
      if (!begun_) begun_ = view_drawn_;
      look_->page_begun(web_page);
    });
    look_->hold_page_still(view());
    game_view_->on_page_on_screen([this] {
      ++on_screen_;
      look_->end();
      look_->keep_picture(view(), game_view_->ring_layer()->hole());
    });
    // Runs only where the view itself drew (a handler before it that draws in its place stops
    // the emission).
    g_signal_connect_after(view(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, int* drawn) {
                             ++*drawn;
                             return FALSE;
                           }),
                           &view_drawn_);
    if (turning_ && look_->has_picture()) game_view_->continue_ring_from(*turning_);
  }
  void start_turning() {
    turning_ = look_->start_turning();
    if (game_view_ && look_->has_picture()) game_view_->continue_ring_from(*turning_);
  }

  TempDir kept_;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<FirstLook> look_;
  std::optional<gint64> turning_;  // since when the look's ring turns
  int on_screen_ = 0;
  int view_drawn_ = 0;        // frames the view drew itself
  std::optional<int> begun_;  // of those, before its web process began a page
};

// From the window's first frame, the page's look: the picture of the page that the web engine
// painted at an earlier start, the ring over it; the engine's own page then takes over with no
// jump (every frame of the hand-over the same, the ring held at one angle) and no light frame.
TEST_F(FirstLookStart, TheFirstFrameIsThePagesLookAndTheEngineTakesOverWithoutAJump) {
  keep_an_earlier_look();
  open_window();
  look_->hold_at(2.0);
  ASSERT_TRUE(run_until([&] { return look_->drawn(); }, 2s));
  ASSERT_TRUE(look_->showing());
  run_for(300ms);
  GdkPixbuf* first = screen_of(window_);
  EXPECT_EQ(light_share(first), 0.0);

  start_engine();
  game_view_->ring_layer()->hold_at(2.0);
  // The page's dots as in its first frame, for good: only the hand-over is looked at.
  g_autoptr(WebKitUserStyleSheet) still = webkit_user_style_sheet_new(
      ".dots::after { animation: none !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view()),
                                              still);
  game_view_->load_html(
      render_offline_page(Language::English, PageState::Checking, RingMotion::Drawn));
  start_turning();
  // Every frame until a while after the engine's page took over.
  std::vector<GdkPixbuf*> frames;
  const guint turn = g_timeout_add(
      15, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  std::optional<std::chrono::steady_clock::time_point> taken_over;
  EXPECT_TRUE(run_until(
      [&] {
        frames.push_back(screen_of(window_));
        if (on_screen_ > 0 && !taken_over) taken_over = std::chrono::steady_clock::now();
        return taken_over && std::chrono::steady_clock::now() - *taken_over > 500ms;
      },
      20s));
  g_source_remove(turn);
  EXPECT_FALSE(look_->showing());
  GdkPixbuf* engine = screen_of(window_);
  if (const char* dir = g_getenv("TK_SCREENSHOT_DIR")) {
    gdk_pixbuf_save(first, (std::string(dir) + "/first-look.png").c_str(), "png", nullptr, nullptr);
    gdk_pixbuf_save(engine, (std::string(dir) + "/first-look-engine.png").c_str(), "png", nullptr,
                    nullptr);
  }
  // The engine's own rendering of the page, as the ring's own test holds it to the page's.
  EXPECT_LE(share_off(engine, first), 0.0005);
  ASSERT_GT(frames.size(), 10u);
  int worst = -1;
  double worst_share = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double off = share_off(frames[i], first);
    if (off > worst_share) {
      worst_share = off;
      worst = static_cast<int>(i);
    }
    EXPECT_EQ(light_share(frames[i]), 0.0) << "frame " << i;
    g_object_unref(frames[i]);
  }
  EXPECT_LE(worst_share, 0.0005) << "frame " << worst << " of " << frames.size();
  g_object_unref(first);
  g_object_unref(engine);
}

// The ring turns from the moment the program is past its start, over the picture, at its pace;
// the engine's ring then goes on from the angle the picture's had, with no jump back.
TEST_F(FirstLookStart, TheRingTurnsOverThePictureAndTheEnginesGoesOnFromItsAngle) {
  keep_an_earlier_look();
  open_window();
  ASSERT_TRUE(run_until([&] { return look_->drawn(); }, 2s));
  ASSERT_TRUE(look_->showing());
  const std::optional<FirstLookPictures> kept =
      load_first_look(kept_.path().string(), Language::English);
  ASSERT_TRUE(kept.has_value());
  const FirstLookRecord& hole = kept->record;
  start_turning();

  // Every frame of the window, with its time, until a while after the engine took over.
  struct Watch {
    GtkWidget* window;
    std::vector<Frame> frames;
    bool engine = false;  // the engine's page is on the screen
    std::vector<bool> engines;
  } watch{window_, {}, false, {}};
  auto after_paint = +[](GdkFrameClock* clock, Watch* w) {
    if (w->frames.size() >= 600) return;
    GdkWindow* surface = gtk_widget_get_window(w->window);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                   gdk_window_get_height(surface));
    w->frames.push_back({gdk_frame_clock_get_frame_time(clock), pixels, g_get_monotonic_time()});
    w->engines.push_back(w->engine);
  };
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), &watch);
  // A second of the picture alone, before the engine is even there: the ring turned well past
  // its first angle by the hand-over.
  run_for(1000ms);
  const std::size_t before_engine = watch.frames.size();
  start_engine();
  std::optional<std::chrono::steady_clock::time_point> taken_over;
  EXPECT_TRUE(run_until(
      [&] {
        watch.engine = on_screen_ > 0 && !look_->showing();
        if (watch.engine && !taken_over) taken_over = std::chrono::steady_clock::now();
        return taken_over && std::chrono::steady_clock::now() - *taken_over > 1500ms;
      },
      20s));
  g_signal_handler_disconnect(clock, painted);

  // Turned each frame over the picture alone (60 frames a second here).
  EXPECT_GE(before_engine, 40u) << "the ring stood still";
  const double cx = hole.hole_x + hole.hole_size / 2, cy = hole.hole_y + hole.hole_size / 2;
  const double half = hole.hole_size * 0.68;
  // Pairs of frames at least 100 ms apart, over the picture, across the hand-over and after.
  std::size_t compared = 0, across = 0;
  for (std::size_t i = 0, j = 0; j < watch.frames.size(); ++j) {
    const gint64 apart = watch.frames[j].time - watch.frames[i].time;
    if (apart < 100000) continue;
    const double seconds = static_cast<double>(apart) / 1e6;
    const auto [turned, stale] =
        turn_between(watch.frames[i], watch.frames[j], cx, cy, half * 0.45, half * 0.66);
    // One turn in 7 s, from the first frame's time to the second's; a frame the engine drew late
    // may show its ring as it was when its pixels were read.
    const auto degrees = [](gint64 from, gint64 to) {
      return static_cast<double>(to - from) / 1e6 / 7.0 * 360.0;
    };
    const double least = degrees(watch.frames[i].read, watch.frames[j].time);
    const double most = degrees(watch.frames[i].time, watch.frames[j].read);
    const std::string pair =
        "frames " + std::to_string(i) + " and " + std::to_string(j) + " of " +
        std::to_string(watch.frames.size()) + ", " +
        (watch.engines[i] == watch.engines[j] ? "" : "across the hand-over, ") +
        std::to_string(seconds) + " s apart";
    EXPECT_GE(turned, least - 2.0) << pair;
    EXPECT_LE(turned, most + 2.0) << pair;
    EXPECT_LT(stale, 0.03);
    ++compared;
    across += watch.engines[i] != watch.engines[j];
    i = j;
  }
  EXPECT_GE(compared, 10u);
  EXPECT_GE(across, 1u) << "no frame of the engine's page";
  for (Frame& frame : watch.frames) g_object_unref(frame.pixels);
}

// From the second start on, the picture stands in for the waiting page only: "No internet" and
// its button, as the engine shows them, are on the screen a moment after that page is, and the
// look is gone for good (nothing of it is drawn at each frame any more).
TEST_F(FirstLookStart, TheOfflinePageAndItsButtonTakeOverAndTheLookIsGoneForGood) {
  keep_an_earlier_look();
  open_window();
  ASSERT_TRUE(run_until([&] { return look_->drawn(); }, 2s));
  GdkPixbuf* first = screen_of(window_);
  start_engine();
  game_view_->load_html(
      render_offline_page(Language::English, PageState::Offline, RingMotion::Drawn));
  start_turning();
  ASSERT_TRUE(
      run_until([&] { return evaluate(view(), "document.body.className") == "offline"; }, 15s));
  EXPECT_TRUE(run_until([&] { return on_screen_ > 0; }, 15s)) << "the page never said so";
  run_for(FirstLook::UNDER_AFTER_END + 500ms);
  EXPECT_FALSE(look_->showing());
  GdkPixbuf* offline = screen_of(window_);
  // The notice and its button where the picture had the waiting line.
  EXPECT_GT(share_off(offline, first), 0.01) << "the waiting page's picture is still over it";
  g_object_unref(first);
  g_object_unref(offline);

  // A still page now (a game that draws nothing): no frame is drawn at all, the look's ring's
  // square not either.
  game_view_->load_html("<!DOCTYPE html><html><body style='background:#05030a'></body></html>");
  ASSERT_TRUE(wait_for_page(view()));
  run_for(1000ms);
  int drawn = 0;
  const gulong counted =
      g_signal_connect(box_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, int* count) {
                         ++*count;
                         return FALSE;
                       }),
                       &drawn);
  run_for(1000ms);
  g_signal_handler_disconnect(box_, counted);
  EXPECT_LE(drawn, 3) << "frames drawn in a second of a still page";
}

// Until its web process has begun a page, the view is not drawn (it would make the main thread
// wait for that process at each frame): the picture, or without one the page's colour, stands in
// for it; from then on the view draws.
TEST_F(FirstLookStart, TheViewIsNotDrawnBeforeItsWebProcessBeganAPage) {
  for (const bool picture : {true, false}) {
    SCOPED_TRACE(picture ? "with a picture" : "without one");
    if (picture) keep_an_earlier_look();
    open_window();
    ASSERT_EQ(look_->has_picture(), picture);
    start_engine();
    start_turning();
    ASSERT_TRUE(run_until([&] { return begun_.has_value(); }, 15s)) << "no page began";
    EXPECT_EQ(*begun_, 0) << "the view drew before its web process began a page";
    EXPECT_TRUE(look_->drawn());
    EXPECT_TRUE(run_until([&] { return view_drawn_ > 0; }, 5s)) << "the view never drew";
    TearDown();
    begun_.reset();
    view_drawn_ = on_screen_ = 0;
    std::filesystem::remove(record_path());
  }
}

// A picture is the window's look only where it was kept for the window's size and scale; one
// kept for another (a screen of another scale, say) is never shown, neither by GTK nor by the
// window system before GTK's first frame.
TEST_F(FirstLookStart, APictureKeptForAnotherSizeOrScaleIsNeverShown) {
  const int w = DEFAULT_WINDOW_WIDTH, h = DEFAULT_WINDOW_HEIGHT;
  const struct {
    const char* what;
    FirstLookRecord record;
    bool shown;
  } cases[] = {
      {"this size and scale", painted_for(w, h, 1), true},
      {"twice the scale", painted_for(w, h, 2), false},
      {"a pixel wider", painted_for(w + 1, h, 1), false},
      {"a pixel lower", painted_for(w, h + 1, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keep_a_plain_picture(c.record, 0xFF20C040);  // green
    open_window();
    ASSERT_TRUE(look_->has_picture());
    EXPECT_EQ(look_->stands_in(), c.shown);
    ASSERT_TRUE(run_until([&] { return look_->drawn(); }, 2s));
    EXPECT_EQ(look_->showing(), c.shown);
    run_for(200ms);
    GdkPixbuf* shot = screen_of(window_);
    const guchar* p = gdk_pixbuf_get_pixels(shot) + 10 * gdk_pixbuf_get_rowstride(shot) +
                      10 * gdk_pixbuf_get_n_channels(shot);
    EXPECT_EQ(p[1], c.shown ? 0xC0 : 0x03) << "green: " << int(p[1]);
    g_object_unref(shot);
    TearDown();
  }
}

// A picture kept at another scale than this start's is painted again, for this one.
TEST_F(FirstLookStart, APictureKeptAtAnotherScaleIsKeptAgainForThisOne) {
  keep_a_plain_picture(painted_for(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT, 2), 0xFF20C040);
  const std::string before = record_text();
  ASSERT_EQ(before.rfind("tk-first-look-1 1280 820 2 en ", 0), 0u) << before;
  open_window();
  start_engine();
  start_turning();
  EXPECT_TRUE(
      run_until([&] { return record_text().rfind("tk-first-look-1 1280 820 1 en ", 0) == 0; }, 15s))
      << record_text();
}

#ifdef GDK_WINDOWING_X11
// Once GTK draws the window, what the window system fills in by itself (a resize while the game
// plays) is the page's plain colour, not the picture of the page.
TEST_F(FirstLookStart, AfterGtksFirstFrameTheWindowSystemFillsInThePagesColour) {
  keep_a_plain_picture(painted_for(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT, 1), 0xFF20C040);
  open_window();
  ASSERT_TRUE(look_->stands_in());
  ASSERT_TRUE(run_until([&] { return look_->drawn(); }, 2s));
  GdkWindow* surface = gtk_widget_get_window(window_);
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window xid = GDK_WINDOW_XID(surface);
  // The window system's own fill, read back before GTK could draw over it.
  XClearArea(display, xid, 0, 0, 64, 64, False);
  XImage* image = XGetImage(display, xid, 0, 0, 64, 64, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  int page = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) page += (XGetPixel(image, x, y) & 0xFFFFFF) == 0x05030A;
  }
  XDestroyImage(image);
  EXPECT_EQ(page, 64 * 64);
}
#endif

}  // namespace
