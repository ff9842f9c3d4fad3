// The built-in page as the web engine shows it: computed styles, not markup.

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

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
  // The view's own first page turns its ring as the view draws.
  for (const auto& [language, path, turn] :
       {std::tuple{Language::English, RenderPath::Cpu, "spin-gradient"},
        std::tuple{Language::Turkish, RenderPath::WebKitDefault, "spin"}}) {
    show(language, PageState::Checking, "checking", path);
    EXPECT_EQ(js("document.documentElement.lang"), language == Language::English ? "en" : "tr");
    EXPECT_EQ(display(".chk"), "block");
    EXPECT_EQ(display(".off"), "none");
    EXPECT_EQ(js("document.querySelector('.dots').textContent"),
              language == Language::English ? "Connecting to the black hole"
                                            : "Kara deliğe bağlanılıyor");
    EXPECT_EQ(js("getComputedStyle(document.querySelector('.dots'), '::after').animationName"),
              "dots");
    EXPECT_EQ(ring("animationName"), turn);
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

// Both ways the ring can turn look the same at every moment.
TEST_F(OfflinePageRender, TheRingTurnsClockwiseOnceInSevenSeconds) {
  build(Language::English);
  for (const auto& [ring, name] :
       {std::pair{RingMotion::Turned, "turned"}, std::pair{RingMotion::Repainted, "repainted"}}) {
    SCOPED_TRACE(name);
    game_view_->load_html(render_offline_page(Language::English, PageState::Checking, ring));
    ASSERT_TRUE(run_until([&] {
      return js("document.documentElement.className + ' ' + document.readyState") ==
             std::string(name) + " complete";
    }));
    expect_a_quarter_turn_in_a_quarter_of_the_time();
  }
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

}  // namespace
