// The built-in page as the web engine shows it: computed styles, not markup.

#include <cairo.h>

#include <filesystem>

#include "page/offline_page.h"
#include "view_fixture.h"

namespace {

class OfflinePageRender : public ViewFixture {
 protected:
  void show(Language language, PageState state) {
    build(language);  // starts with the checking page
    if (state == PageState::Offline) {
      game_view_->load_html(render_offline_page(language, state));
      ASSERT_TRUE(wait_for_page(view()));
    }
    ASSERT_TRUE(run_until([&] { return js("document.readyState") == "complete"; }));
  }

  std::string display(const char* selector) {
    return js(std::string("getComputedStyle(document.querySelector('") + selector + "')).display");
  }

  std::string ring(const char* property) {
    return js(std::string("getComputedStyle(document.querySelector('.hole'), '::before').") + property);
  }

  void save_screenshot(const std::string& name) {
    const char* dir = g_getenv("TK_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    std::filesystem::create_directories(dir);
    cairo_surface_t* surface = nullptr;
    webkit_web_view_get_snapshot(
        view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer out) {
          *static_cast<cairo_surface_t**>(out) =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        },
        &surface);
    ASSERT_TRUE(run_until([&] { return surface != nullptr; }, 10s));
    EXPECT_EQ(cairo_surface_write_to_png(surface, (std::string(dir) + "/" + name).c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }
};

TEST_F(OfflinePageRender, CheckingStateShowsOnlyTheConnectingLine) {
  for (Language language : {Language::English, Language::Turkish}) {
    show(language, PageState::Checking);
    EXPECT_EQ(js("document.documentElement.lang"), page_code(language));
    EXPECT_EQ(js("document.body.className"), "checking");
    EXPECT_EQ(display(".chk"), "block");
    EXPECT_EQ(display(".off"), "none");
    EXPECT_EQ(js("document.querySelector('.dots').textContent"),
              language == Language::English ? "Connecting to the black hole" : "Kara deliğe bağlanılıyor");
    EXPECT_EQ(js("getComputedStyle(document.querySelector('.dots'), '::after').animationName"), "dots");
    EXPECT_EQ(ring("animationName"), "spin");
    EXPECT_EQ(ring("animationDuration"), "7s");
    EXPECT_EQ(ring("animationIterationCount"), "infinite");
    EXPECT_EQ(js("getComputedStyle(document.body).backgroundColor"), "rgb(5, 3, 10)");
    EXPECT_EQ(js("document.title"), "TARVIK : KORVO");
    save_screenshot(std::string("checking-") + std::string(page_code(language)) + ".png");
  }
}

TEST_F(OfflinePageRender, OfflineStateShowsTheNoticeAndASlowerShiftedRing) {
  for (Language language : {Language::English, Language::Turkish}) {
    show(language, PageState::Offline);
    const bool english = language == Language::English;
    EXPECT_EQ(js("document.body.className"), "offline");
    EXPECT_EQ(display(".chk"), "none");
    EXPECT_EQ(display(".off"), "block");
    EXPECT_EQ(js("document.querySelector('h1').textContent"), english ? "No internet" : "İnternet yok");
    EXPECT_EQ(js("document.querySelector('button').textContent"), english ? "Try again" : "Tekrar dene");
    EXPECT_EQ(ring("animationDuration"), "16s");
    EXPECT_EQ(ring("filter"), "blur(2px) hue-rotate(-50deg) saturate(0.8)");
    save_screenshot(std::string("offline-") + std::string(page_code(language)) + ".png");
  }
}

TEST_F(OfflinePageRender, EachButtonClickPostsRetry) {
  show(Language::English, PageState::Offline);
  EXPECT_EQ(js("document.querySelector('button').getAttribute('onclick')"),
            "window.ipc.postMessage('retry')");
  js("document.querySelector('button').click(); document.querySelector('button').click(); 0");
  EXPECT_TRUE(run_until([&] { return messages_.size() >= 2; }, 5s));
  EXPECT_EQ(messages_, (std::vector<std::string>{"retry", "retry"}));
}

}  // namespace
