// The rendered text of the built-in page. How it looks and behaves in a web engine is tested in
// gui/test_offline_page_render.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// Each frame draws again only what the ring covers at some angle: every pixel it covers, turned
// about its pivot (up to half a pixel beside its centre), lies in the cover, and the cover is a
// fraction of the square the turning picture reaches.
TEST(RingCover, EveryPixelTheTurningRingCoversAndLittleElse) {
  struct Case {
    double size, scale;
    PageState state;
  };
  for (const Case& c : {Case{280, 1, PageState::Checking}, Case{280, 2, PageState::Offline},
                        Case{190, 1, PageState::Checking}}) {
    SCOPED_TRACE(std::to_string(c.size) + " at scale " + std::to_string(c.scale));
    const HoleBoxes boxes = hole_boxes(500, 184.5, c.size, c.scale);
    const HoleImage ring = paint_ring(boxes.ring.width, boxes.ring.height, c.scale, c.state);
    const RingSpan span = ring_span(ring);
    // The ring's hole and its corners are empty: the mask's 38% and 72%.
    EXPECT_GT(span.inner, 0.25 * boxes.ring.width);
    EXPECT_LT(span.outer, 0.75 * boxes.ring.width);
    const std::vector<PixelRect> cover = annulus_cover(boxes.ring.pivot_x, boxes.ring.pivot_y,
                                                       span.inner - 1.5, span.outer + 1.5, 4);
    const auto covered = [&](int x, int y) {
      return std::any_of(cover.begin(), cover.end(), [&](const PixelRect& r) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
      });
    };
    int missed = 0;
    for (const double angle : {0.0, 0.37, 1.1, 2.0, 3.3, 4.9, 6.1}) {
      for (const double off : {-0.5, 0.5}) {
        for (int y = 0; y < ring.height; ++y) {
          for (int x = 0; x < ring.width; ++x) {
            if ((ring.pixels[static_cast<std::size_t>(y) * ring.width + x] >> 24) == 0) continue;
            // The pixel's centre about the picture's, turned, about a pivot that far aside.
            const double dx = x + 0.5 - ring.width / 2.0 + off, dy = y + 0.5 - ring.height / 2.0;
            const double tx = boxes.ring.pivot_x + std::cos(angle) * dx - std::sin(angle) * dy;
            const double ty = boxes.ring.pivot_y + std::sin(angle) * dx + std::cos(angle) * dy;
            missed += !covered(static_cast<int>(std::floor(tx)), static_cast<int>(std::floor(ty)));
          }
        }
      }
    }
    EXPECT_EQ(missed, 0);
    long area = 0;
    for (const PixelRect& r : cover) area += static_cast<long>(r.width) * r.height;
    // The square a turning picture reaches: its diagonal each way.
    const double reach = std::hypot(ring.width, ring.height);
    EXPECT_LT(static_cast<double>(area), 0.4 * reach * reach);
  }
}

}  // namespace
