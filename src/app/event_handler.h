#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "events/app_event.h"
#include "events/event_queue.h"
#include "events/page_loader.h"
#include "page/language.h"

// A web process that crashes this often within this long is not restarted again: the player gets
// the built-in page's "crashed" state and its Reload button instead of an endless reload loop.
inline constexpr int CRASH_LIMIT = 4;
inline constexpr std::chrono::seconds CRASH_WINDOW{60};

// What the handler drives besides the view.
class LoopServices {
 public:
  // One line of the program's own on standard error (without the line feed).
  virtual void report(const std::string& line) = 0;
  // Starts the connectivity checker again; its first check comes after one wait.
  virtual void restart_checker() = 0;

 protected:
  ~LoopServices() = default;
};

// The handler's own state.
struct HandlerState {
  Language language = Language::English;
  // Set once each; only a failed load of a page clears game_loaded.
  bool game_loaded = false;
  bool offline_page_shown = false;
  // The checker runs from start-up until it reports the host online.
  bool checker_running = true;
  // Crashes of the web process that were recovered from, oldest first, within CRASH_WINDOW of the
  // latest one.
  std::deque<std::chrono::steady_clock::time_point> recent_crashes{};
  // The built-in page shows its "crashed" state: crashes no longer reload anything.
  bool crash_page_shown = false;
};

// Acts on one event from the main loop's queue and sets what the loop does next.
void handle_loop_event(HandlerState& state, PageLoader& view, LoopServices& services,
                       const LoopEvent& event, LoopControl& control);

// What the main loop makes of a message the page posts through its bridge: "reload" asks the
// handler to load again what a crash lost (it decides whether that applies now).
void post_page_request(EventQueue& queue, std::string_view body);

// The main loop's rounds: the start notification first, then the queued events one at a time,
// each followed by a non-blocking window-system iteration; when the queue is empty, a blocking
// one. Returns once the handler asks to exit; events still queued then are never handled.
void run_event_loop(EventQueue& queue, HandlerState& state, PageLoader& view,
                    LoopServices& services, const std::function<void(bool may_block)>& iterate);
