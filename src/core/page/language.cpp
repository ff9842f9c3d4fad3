/*
 * Picks Turkish or English from the environment and gives the fixed texts for either. The text
 * functions keep no state: they compare the language passed in, and anything but Turkish gets
 * English. Their views point at string literals, so they stay valid for the whole run.
 */
#include "page/language.h"

#include <glib.h>

#include <array>
#include <cstdlib>
#include <cstring>

Language detect_language() {
  static constexpr std::array<const char*, 4> kLocaleVariables = {"LC_ALL", "LC_MESSAGES", "LANG",
                                                                  "LANGUAGE"};
  for (const char* name : kLocaleVariables) {
    const char* value = std::getenv(name);
    // The null test must come first, since getenv returns null for an unset variable.
    if (value == nullptr || !g_utf8_validate(value, -1, nullptr) || value[0] == '\0') continue;
    // A plain prefix test on the whole value: no parsing of territory, code set or lists.
    const bool turkish = std::strlen(value) >= 2 && g_ascii_tolower(value[0]) == 't' &&
                         g_ascii_tolower(value[1]) == 'r';
    // The first usable variable ends the search: LC_ALL=C gives English even when
    // LANG=tr_TR.UTF-8.
    return turkish ? Language::Turkish : Language::English;
  }
  return Language::English;
}

std::string_view page_code(Language language) {
  return language == Language::Turkish ? "tr" : "en";
}

SiteBarTexts site_bar_texts(Language language) {
  if (language == Language::Turkish) {
    return {"Oyuna dön", "Güvenli değil", "Tam ekrandan çıkmak için Esc tuşuna bas"};
  }
  return {"Back to the game", "Not secure", "Press Esc to leave full screen"};
}

AlreadyOpenTexts already_open_texts(Language language) {
  if (language == Language::Turkish) {
    return {"TARVIK : KORVO zaten açık",
            "Açık olan pencere yanıt vermiyor. Biraz bekleyin ya da onu kapatıp oyunu yeniden "
            "başlatın."};
  }
  return {"TARVIK : KORVO is already open",
          "The open window does not answer. Wait a moment, or close it and start the game "
          "again."};
}
