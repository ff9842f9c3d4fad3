#pragma once

#include <string_view>

// Language of the built-in page. Every other text of the program is fixed.
enum class Language { Turkish, English };

// Chooses the page language once, from LC_ALL, LC_MESSAGES, LANG and LANGUAGE in that order: the
// first variable that is set, valid UTF-8 and non-empty decides; "tr" at its start (ASCII case
// ignored) means Turkish, anything else English. English when none decides.
Language detect_language();

// Value of the page's lang attribute.
std::string_view page_code(Language language);

// The texts of the window's bar over another site's page, in the built-in page's language.
struct SiteBarTexts {
  std::string_view back_to_game;      // its button
  std::string_view not_secure;        // beside a host not reached over a valid HTTPS connection
  std::string_view leave_fullscreen;  // under the host, while its page is in its own full screen
};
SiteBarTexts site_bar_texts(Language language);

// What a second start says when the running one can be neither asked nor brought to the front:
// the title and the line of its window.
struct AlreadyOpenTexts {
  std::string_view title;
  std::string_view detail;
};
AlreadyOpenTexts already_open_texts(Language language);
