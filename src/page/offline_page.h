#pragma once

#include <string>
#include <string_view>

#include "page/language.h"

// What the built-in page shows: the connecting animation, the offline notice, or the notice that
// the page stopped (after repeated crashes of the web engine), with a Reload button.
enum class PageState { Checking, Offline, Crashed };

// Class of the page's body element for the state.
std::string_view page_state_class(PageState state);

// The complete built-in page (UTF-8 HTML) for the pair; the same pair always yields the same text.
std::string render_offline_page(Language language, PageState state);
