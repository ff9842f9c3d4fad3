// The built-in page as the web engine shows it: computed styles, not markup.

#include <cairo.h>

#include <filesystem>

#include "page/offline_page.h"
#include "view_fixture.h"

namespace {

class OfflinePageRender : public ViewFixture {
 protected:
  // Shows the page and waits until the engine has loaded it with `body_class`.
  void show(Language language, PageState state, const std::string& body_class) {
    build(language);  // starts with the checking page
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
    show(language, PageState::Checking, "checking");
    EXPECT_EQ(js("document.documentElement.lang"), language == Language::English ? "en" : "tr");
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

}  // namespace
