#pragma once

#include <string>
#include <string_view>

#include "page/language.h"

// Which half of the built-in page shows: the connecting animation, or the offline notice.
enum class PageState { Checking, Offline };

// Class of the page's body element for the state.
std::string_view page_state_class(PageState state);

// The complete built-in page (UTF-8 HTML) for the pair; the same pair always yields the same text.
std::string render_offline_page(Language language, PageState state);
