// The rendered text of the built-in page. How it looks and behaves in a web engine is tested in
// gui/test_offline_page_render.cpp.

#include <gtest/gtest.h>

#include "page/offline_page.h"

namespace {

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Expected {
  Language language;
  const char* lang_attribute;
  std::vector<const char*> texts;
};

TEST(OfflinePage, EveryPairHasItsLanguageStateAndExactTexts) {
  const std::vector<Expected> languages = {
      {Language::Turkish,
       "<html lang=\"tr\">",
       {"<span class=\"dots\">Kara deliğe bağlanılıyor</span>", "<h1>İnternet yok</h1>",
        "<p>Kara deliğe ulaşmak için internete bağlan.</p>",
        ">Tekrar dene</button>", "<small>Bağlanınca oyun kendiliğinden açılır.</small>"}},
      {Language::English,
       "<html lang=\"en\">",
       {"<span class=\"dots\">Connecting to the black hole</span>", "<h1>No internet</h1>",
        "<p>Connect to the internet to reach the black hole.</p>", ">Try again</button>",
        "<small>The game opens on its own once you're online.</small>"}},
  };
  for (const Expected& expected : languages) {
    for (const auto& [state, body] : {std::pair{PageState::Checking, "<body class=\"checking\">"},
                                      std::pair{PageState::Offline, "<body class=\"offline\">"}}) {
      SCOPED_TRACE(std::string(expected.lang_attribute) + body);
      const std::string page = render_offline_page(expected.language, state);
      EXPECT_EQ(page.find("{{"), std::string::npos);
      EXPECT_EQ(count(page, "TARVIK : KORVO"), 2u);
      EXPECT_EQ(count(page, expected.lang_attribute), 1u);
      EXPECT_EQ(count(page, body), 1u);
      // Both halves are always in the document; the body class decides which one shows.
      for (const char* text : expected.texts) EXPECT_EQ(count(page, text), 1u) << text;
      EXPECT_EQ(page, render_offline_page(expected.language, state)) << "not deterministic";
    }
  }
}

TEST(OfflinePage, ButtonPostsRetryThroughThePageBridge) {
  const std::string page = render_offline_page(Language::English, PageState::Offline);
  EXPECT_NE(page.find("<button type=\"button\" onclick=\"window.ipc.postMessage('retry')\">"),
            std::string::npos);
}

}  // namespace
