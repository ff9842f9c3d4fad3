#pragma once

#include <string>
#include <string_view>

#include "page/language.h"

// What the built-in page shows: the connecting animation, the offline notice, or the notice that
// the page stopped (after repeated crashes of the web engine), with a Reload button.
enum class PageState { Checking, Offline, Crashed };

// Class of the page's body element for the state.
std::string_view page_state_class(PageState state);

// How the page's ring turns. A turned box costs a compositor nothing, but where every frame is
// painted (WebKit's CPU path) the web engine paints the ring's gradient, blur and mask on every
// frame; there the page leaves its hole (ring and disc) to the program instead, which turns a
// picture of the ring over the page (view/ring_layer.h). Both look the same.
enum class RingMotion { Turned, Drawn };

// Class of the page's html element for the motion.
std::string_view ring_motion_class(RingMotion ring);

// The complete built-in page (UTF-8 HTML) for the three; the same three always yield the same
// text.
std::string render_offline_page(Language language, PageState state,
                                RingMotion ring = RingMotion::Turned);
