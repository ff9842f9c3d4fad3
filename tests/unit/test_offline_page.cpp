// The rendered text of the built-in page. How it looks and behaves in a web engine is tested in
// gui/test_offline_page_render.cpp.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "page/hole_layers.h"
#include "page/offline_page.h"

namespace {

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Expected {
  Language language;
  PageState state;
  const char* html;  // the root element
  const char* body;
  const char* checking;
  const char* title;
  const char* text;
  const char* button;  // the whole button: what it posts and its label
  const char* hint;
};

TEST(OfflinePage, EveryLanguageAndStateHasItsExactTexts) {
  const char* en_checking = "<span class=\"dots\">Connecting to the black hole</span>";
  const char* tr_checking = "<span class=\"dots\">Kara deliğe bağlanılıyor</span>";
  const char* en_hint = "<small>The game opens on its own once you're online.</small>";
  const char* tr_hint = "<small>Bağlanınca oyun kendiliğinden açılır.</small>";
  const char* en_retry =
      "<button type=\"button\" autofocus onclick=\"window.ipc.postMessage('retry')\">Try "
      "again</button>";
  const char* tr_retry =
      "<button type=\"button\" autofocus onclick=\"window.ipc.postMessage('retry')\">Tekrar "
      "dene</button>";
  const Expected cases[] = {
      {Language::English, PageState::Checking, "<html lang=\"en\" class=\"turned\">",
       "<body class=\"checking\">", en_checking, "<h1>No internet</h1>",
       "<p>Connect to the internet to reach the black hole.</p>", en_retry, en_hint},
      {Language::English, PageState::Offline, "<html lang=\"en\" class=\"turned\">",
       "<body class=\"offline\">", en_checking, "<h1>No internet</h1>",
       "<p>Connect to the internet to reach the black hole.</p>", en_retry, en_hint},
      {Language::English, PageState::Crashed, "<html lang=\"en\" class=\"turned\">",
       "<body class=\"crashed\">", en_checking, "<h1>Something went wrong</h1>",
       "<p>The page stopped unexpectedly.</p>",
       "<button type=\"button\" autofocus "
       "onclick=\"window.ipc.postMessage('reload')\">Reload</button>",
       en_hint},
      {Language::Turkish, PageState::Checking, "<html lang=\"tr\" class=\"turned\">",
       "<body class=\"checking\">", tr_checking, "<h1>İnternet yok</h1>",
       "<p>Kara deliğe ulaşmak için internete bağlan.</p>", tr_retry, tr_hint},
      {Language::Turkish, PageState::Offline, "<html lang=\"tr\" class=\"turned\">",
       "<body class=\"offline\">", tr_checking, "<h1>İnternet yok</h1>",
       "<p>Kara deliğe ulaşmak için internete bağlan.</p>", tr_retry, tr_hint},
      {Language::Turkish, PageState::Crashed, "<html lang=\"tr\" class=\"turned\">",
       "<body class=\"crashed\">", tr_checking, "<h1>Bir şeyler ters gitti</h1>",
       "<p>Sayfa beklenmedik şekilde durdu.</p>",
       "<button type=\"button\" autofocus onclick=\"window.ipc.postMessage('reload')\">Yeniden "
       "yükle</button>",
       tr_hint},
  };
  for (const Expected& expected : cases) {
    SCOPED_TRACE(std::string(expected.html) + expected.body);
    const std::string page = render_offline_page(expected.language, expected.state);
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_EQ(count(page, "TARVIK : KORVO"), 2u);
    // Every text is in the document in every state; the body class decides what shows.
    for (const char* part : {expected.html, expected.body, expected.checking, expected.title,
                             expected.text, expected.button, expected.hint}) {
      EXPECT_EQ(count(page, part), 1u) << part;
    }
    // Where every frame is painted, the same page leaving its hole to the program.
    std::string drawn = page;
    const std::string turned = "class=\"turned\">";
    drawn.replace(drawn.find(turned), turned.size(), "class=\"drawn\">");
    EXPECT_EQ(render_offline_page(expected.language, expected.state, RingMotion::Drawn), drawn);
  }
}

}  // namespace

namespace {

// Where the program draws the hole's two boxes, in device pixels, and about which point the ring
// turns: as the web engine snaps and turns them.
TEST(HoleBoxes, SnappedAsThePageIsPaintedAndTurnedAboutItsPivot) {
  struct Case {
    double x, y, size, scale;
    HoleBoxes expected;
  };
  const Case cases[] = {
      // Whole pixels: the ring box 18% beyond the hole (380.8 → 380), the disc 22% inside it.
      {500, 268, 280, 1, {{640, 408, 380, 380, 640.4, 408.4}, {640, 408, 156, 156, 640.4, 408.4}}},
      // Half a pixel down: the boxes snap a pixel higher than wide.
      {500,
       184.5,
       280,
       1,
       {{640, 324.5, 380, 381, 640.4, 324.4}, {640, 324.5, 156, 157, 640.4, 324.4}}},
      // Two device pixels per CSS pixel.
      {500,
       184.5,
       280,
       2,
       {{1280, 649, 762, 762, 1279.8, 648.8}, {1280, 649, 314, 314, 1279.8, 648.8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + " at scale " + std::to_string(c.scale));
    const HoleBoxes boxes = hole_boxes(c.x, c.y, c.size, c.scale);
    for (const auto& [box, expected] :
         {std::pair{boxes.ring, c.expected.ring}, std::pair{boxes.disc, c.expected.disc}}) {
      EXPECT_DOUBLE_EQ(box.centre_x, expected.centre_x);
      EXPECT_DOUBLE_EQ(box.centre_y, expected.centre_y);
      EXPECT_DOUBLE_EQ(box.width, expected.width);
      EXPECT_DOUBLE_EQ(box.height, expected.height);
      EXPECT_NEAR(box.pivot_x, expected.pivot_x, 1e-9);
      EXPECT_NEAR(box.pivot_y, expected.pivot_y, 1e-9);
    }
  }
}

}  // namespace
