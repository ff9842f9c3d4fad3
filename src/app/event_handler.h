#pragma once

#include <functional>
#include <string>

#include "app/app_event.h"
#include "app/event_queue.h"
#include "page/language.h"

// What the handler drives: the game view's two load operations.
class PageLoader {
 public:
  virtual void load_url(const std::string& url) = 0;
  virtual void load_html(const std::string& html) = 0;

 protected:
  ~PageLoader() = default;
};

// The handler's own state; both flags are set once and never cleared.
struct HandlerState {
  Language language = Language::English;
  bool game_loaded = false;
  bool offline_page_shown = false;
};

// Acts on one event from the main loop's queue and sets what the loop does next.
void handle_loop_event(HandlerState& state, PageLoader& view, const LoopEvent& event,
                       LoopControl& control);

// The main loop's rounds: the start notification first, then the queued events one at a time,
// each followed by a non-blocking window-system iteration; when the queue is empty, a blocking
// one. Returns once the handler asks to exit; events still queued then are never handled.
void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    const std::function<void(bool may_block)>& iterate);
