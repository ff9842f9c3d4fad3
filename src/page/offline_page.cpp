/*
 * Builds the built-in page by copying a compiled-in HTML template and filling its placeholders
 * with the chosen language's texts, a language code and a state class.
 */
#include "page/offline_page.h"

#include <array>
#include <utility>

#include "resources.h"

namespace {

struct PageTexts {
  // Both tables below fill these by position, so a new or moved field must change in both; a swap
  // still compiles.
  std::string_view checking, title, text, retry, hint;
};

constexpr PageTexts kTurkish = {
    "Kara deliğe bağlanılıyor",
    "İnternet yok",
    "Kara deliğe ulaşmak için internete bağlan.",
    "Tekrar dene",
    "Bağlanınca oyun kendiliğinden açılır.",
};

constexpr PageTexts kEnglish = {
    "Connecting to the black hole",
    "No internet",
    "Connect to the internet to reach the black hole.",
    "Try again",
    "The game opens on its own once you're online.",
};

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value containing its own placeholder cannot
  // loop: "No internet" (11 bytes) put at 100 continues from 111.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::string_view page_state_class(PageState state) {
  return state == PageState::Checking ? "checking" : "offline";
}

std::string render_offline_page(Language language, PageState state) {
  const auto bytes = compiled_asset("offline-page.html");
  std::string page(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Any language other than Turkish gets the English texts.
  const PageTexts& texts = language == Language::Turkish ? kTurkish : kEnglish;
  // The texts hold no markup and no placeholder, so they go in as they stand.
  const std::array<std::pair<std::string_view, std::string_view>, 7> substitutions = {{
      {"{{LANG}}", page_code(language)},
      {"{{STATE}}", page_state_class(state)},
      {"{{CHECKING}}", texts.checking},
      {"{{TITLE}}", texts.title},
      {"{{TEXT}}", texts.text},
      {"{{RETRY}}", texts.retry},
      {"{{HINT}}", texts.hint},
  }};
  // Each pass rescans the whole page, including values inserted by earlier passes.
  for (const auto& [placeholder, value] : substitutions) replace_all(page, placeholder, value);
  return page;
}
