/*
 * Builds the built-in page by copying a compiled-in HTML template and replacing its placeholders
 * with texts and class names. The language picks one of two text tables; the state then picks
 * between the normal and the crashed wording within it.
 */
#include "page/offline_page.h"

#include <array>
#include <utility>

#include "common/resources.h"

namespace {

// The tables below fill these fields by position, and all have the same type, so a swapped or
// inserted field would shift texts without a compile error.
struct PageTexts {
  std::string_view checking, title, text, retry, hint;
  // The notice of the crashed state, in place of title, text and button label.
  std::string_view crashed_title, crashed_text, reload;
};

constexpr PageTexts kTurkish = {
    "Kara deliğe bağlanılıyor",
    "İnternet yok",
    "Kara deliğe ulaşmak için internete bağlan.",
    "Tekrar dene",
    "Bağlanınca oyun kendiliğinden açılır.",
    "Bir şeyler ters gitti",
    "Sayfa beklenmedik şekilde durdu.",
    "Yeniden yükle",
};

constexpr PageTexts kEnglish = {
    "Connecting to the black hole",
    "No internet",
    "Connect to the internet to reach the black hole.",
    "Try again",
    "The game opens on its own once you're online.",
    "Something went wrong",
    "The page stopped unexpectedly.",
    "Reload",
};

// The placeholder must not be empty: find would match at every position and the loop would not
// end.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so that value is not scanned again: "tr" put in
  // at 10 continues from 12.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

// The event handler logs this result through data() as a C string, so it must stay a
// null-terminated literal.
std::string_view page_state_class(PageState state) {
  switch (state) {
    case PageState::Checking:
      return "checking";
    case PageState::Offline:
      return "offline";
    case PageState::Crashed:
      return "crashed";
  }
  return "checking";
}

std::string_view ring_motion_class(RingMotion ring) {
  switch (ring) {
    case RingMotion::Turned:
      return "turned";
    case RingMotion::Drawn:
      return "drawn";
  }
  return "turned";
}

std::string render_offline_page(Language language, PageState state, RingMotion ring) {
  const auto bytes = compiled_asset("offline-page.html");
  std::string page(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const PageTexts& texts = language == Language::Turkish ? kTurkish : kEnglish;
  // Label and posted message must change together: a crashed page shows the reload text and posts
  // "reload", which post_page_request turns into ReloadRequested; otherwise "retry" becomes
  // TryAgain.
  const bool crashed = state == PageState::Crashed;
  // The texts hold no markup and no placeholder, so they go in as they stand.
  const std::array<std::pair<std::string_view, std::string_view>, 9> substitutions = {{
      {"{{LANG}}", page_code(language)},
      {"{{RING}}", ring_motion_class(ring)},
      {"{{STATE}}", page_state_class(state)},
      {"{{CHECKING}}", texts.checking},
      {"{{TITLE}}", crashed ? texts.crashed_title : texts.title},
      {"{{TEXT}}", crashed ? texts.crashed_text : texts.text},
      {"{{RETRY}}", crashed ? texts.reload : texts.retry},
      {"{{HINT}}", texts.hint},
      // What the button posts through the page bridge.
      {"{{MESSAGE}}", crashed ? "reload" : "retry"},
  }};
  for (const auto& [placeholder, value] : substitutions) replace_all(page, placeholder, value);
  return page;
}
